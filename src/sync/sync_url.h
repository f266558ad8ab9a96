// Turning the stored server address into the one URL the sync client posts
// to.
//
// The server setting names where the server is, never what is asked of it:
// it may hold a scheme, a host and a port, and nothing else. The path is
// always "/api/v1/sync".
//
//   "sync.example.com"            -> https://sync.example.com/api/v1/sync
//   "sync.example.com:8443"       -> https://sync.example.com:8443/api/v1/sync
//   "https://sync.example.com/"   -> https://sync.example.com/api/v1/sync
//   "127.0.0.1:8080"              -> http://127.0.0.1:8080/api/v1/sync
//   "https://localhost:8443"      -> https://localhost:8443/api/v1/sync
//   "http://sync.example.com"     -> error: plain http only to a loopback server
//   "sync.example.com/other/path" -> error: the address may not hold a path
//
// Rules:
//  - Surrounding blanks are ignored. An optional scheme "https://" or
//    "http://" (any letter case) may come first; any other scheme is refused.
//  - The host is a name of letters, digits, "-", "_" and ".", a dotted IPv4
//    address, or an IPv6 address in brackets; an optional ":port" (1 to
//    65535) may follow. User information ("user@"), a path other than a
//    lone "/", a query and a fragment are refused, not stripped: an address
//    that tries to say more than where the server is, is a mistake to show,
//    not to guess around.
//  - Without a scheme the client speaks HTTPS, except to a loopback server
//    (localhost, 127.0.0.0/8, [::1]), which is reached by plain HTTP, as a
//    server on the same machine usually is. Plain HTTP to any other host is
//    refused: the token and the events must not travel in clear.
#ifndef TARNWICK_SYNC_SYNC_URL_H_
#define TARNWICK_SYNC_SYNC_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::sync {

inline constexpr std::string_view kSyncPath = "/api/v1/sync";
// The path of the login that issues the token (login.h).
inline constexpr std::string_view kLoginPath = "/api/v1/login";

// "invalid sync server address": the server setting cannot be used. Returned
// with the reason attached ("invalid sync server address: <reason>").
extern const Error ErrInvalidServerAddress;

struct SyncEndpoint {
  std::string url;        // scheme, host, port and kSyncPath
  bool https = true;      // false only for a loopback server reached by http
  bool loopback = false;  // the host is localhost, 127.0.0.0/8 or ::1
};

// The endpoint for the stored server address, by the rules above.
Result<SyncEndpoint> SyncEndpointFor(std::string_view server);

// The same for another path of the server (kLoginPath): the rules above with
// `path` in place of kSyncPath.
Result<SyncEndpoint> ServerEndpointFor(std::string_view server, std::string_view path);

// Whether `host` (without brackets or port) is a loopback host: "localhost"
// (any letter case), a dotted IPv4 address in 127.0.0.0/8 or the IPv6
// address ::1 in any spelling.
bool IsLoopbackHost(std::string_view host);

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_SYNC_URL_H_
