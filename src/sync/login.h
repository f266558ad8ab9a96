// The login that gives the sync client its bearer token.
//
// The Sync settings page posts the user's e-mail address and password as a
// form ("user", "password") to the server's kLoginPath and keeps the token
// of the answer, a JSON object {"Token": "..."}; other members are ignored.
//
//   auto login = LoginEndpointFor(server);           // https, or http to loopback
//   if (!login) return login.error();
//   auto token = GetServerToken(*login, email, password);
//   if (!token) Logf("failed to get server token: {}", token.error().Message());
//
// The exchange is bounded by kLoginTimeout, connection included. Only a 200
// answer whose body is exactly one JSON object (white space around it
// allowed, nothing else) with a non-empty "Token" text of printable ASCII
// (no space, no control character) is a login; every other answer is an
// error, and no error text holds the password, the token or the body.
#ifndef TARNWICK_SYNC_LOGIN_H_
#define TARNWICK_SYNC_LOGIN_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "sync/sync_url.h"

namespace tarnwick::sync {

// The whole login exchange may take this long.
inline constexpr Duration kLoginTimeout = 3 * kSecond;

// The login address for the server setting, by the rules of sync_url.h.
Result<SyncEndpoint> LoginEndpointFor(std::string_view server);

// Posts the login and returns the token. Errors: the transport's (time-out,
// refused connection), "invalid status code: <code>: <code> <reason>" for a
// status other than 200, "invalid login answer: <cause>" for a body that is
// not exactly one JSON object, "login answer holds no token" for a missing
// or empty "Token", "invalid login answer: Token is not a text" for another
// type, "invalid login answer: the token holds a character that is not
// printable ASCII" for a token with a space, a control character or any
// byte outside '!' to '~'.
Result<std::string> GetServerToken(const SyncEndpoint& login, std::string_view user,
                                   std::string_view password, Duration timeout = kLoginTimeout);

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_LOGIN_H_
