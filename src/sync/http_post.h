// One bounded HTTP POST of a JSON body with a bearer token, on libcurl.
//
// The exchange can never hold its caller for long: it has a connect time-out
// and a total time-out, a reply larger than a fixed cap is refused while it
// arrives, and a cancel flag (set by the sync client's shutdown) ends it
// within a fraction of a second. HTTPS uses libcurl's default certificate
// and host-name checks; redirects are not followed, only http and https are
// spoken, and replies are not decompressed.
#ifndef TARNWICK_SYNC_HTTP_POST_H_
#define TARNWICK_SYNC_HTTP_POST_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sync/sync_url.h"

namespace tarnwick::sync {

struct HttpLimits {
  // Time allowed to set up the connection (TCP and TLS).
  Duration connect_timeout = 10 * kSecond;
  // Time allowed for the whole exchange, connection included.
  Duration total_timeout = 60 * kSecond;
  // The largest reply body accepted, in bytes.
  size_t max_reply_bytes = size_t{32} << 20;
};

// "request timed out"
extern const Error ErrRequestTimedOut;
// "reply too large": with the cap attached ("reply too large: more than N bytes").
extern const Error ErrReplyTooLarge;
// "request cancelled": the cancel flag was set during the exchange.
extern const Error ErrRequestCancelled;

struct HttpReply {
  long status = 0;   // the HTTP status code
  std::string body;  // the whole reply body
};

// Posts `body` to the endpoint with the headers "Content-Type:
// application/json" and "Authorization: Bearer <token>". Any status is a
// reply; a transport failure, a time-out, an oversized reply or the cancel
// flag is an error. A token holding control characters is refused before
// anything is sent. Thread-safe; each call uses a handle of its own.
Result<HttpReply> PostJson(const SyncEndpoint& endpoint, std::string_view token,
                           std::string_view body, const HttpLimits& limits,
                           const std::atomic<bool>& cancel);

// One field of a form-encoded body.
struct FormField {
  std::string_view name;
  std::string_view value;
};

// Posts the fields form-encoded ("application/x-www-form-urlencoded", each
// name and value percent-encoded, joined by "=" and "&"), without a token,
// with the same limits, checks and errors as PostJson. The encoded body is
// wiped after the exchange, since it may hold a password.
Result<HttpReply> PostForm(const SyncEndpoint& endpoint, const std::vector<FormField>& fields,
                           const HttpLimits& limits, const std::atomic<bool>& cancel);

// The status as "<code> <standard reason>" (e.g. "401 Unauthorized"), or
// the bare code for a status without a standard reason. Never uses the
// server's own reason text.
std::string StatusText(long status);

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_HTTP_POST_H_
