/*
 * Posts a JSON or form body over libcurl and returns the status and reply body, bounded by a reply
 * size, two timeouts and a cancel flag. PostJson and PostForm build their headers and body, then
 * hand them to Post. Post drives one easy handle through a multi handle, so the flag is looked at
 * between polls. OnWrite and OnProgress share a Transfer with that loop, and what they set is
 * mapped afterwards to the sentinel errors. The header holding the token and the form body are
 * overwritten before they are released.
 */
#include "sync/http_post.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::sync {

// Sentinels callers can compare against: a timeout, a reply past max_reply_bytes, and a cancel
// seen by the loop or by the progress callback.
const Error ErrRequestTimedOut = Error::Sentinel("request timed out");
const Error ErrReplyTooLarge = Error::Sentinel("reply too large");
const Error ErrRequestCancelled = Error::Sentinel("request cancelled");

namespace {

// How long one wait for socket activity may last before the cancel flag is
// looked at again.
constexpr int kPollMs = 50;

void InitCurlOnce() {
  static std::once_flag once;
  // call_once makes the global setup run once, even when several threads post at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by the write and progress callbacks with Post: the reply so far, its cap, whether the cap
// was hit, and the flag that cancels.
struct Transfer {
  std::string body;
  size_t cap = 0;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
};

size_t OnWrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  // body never exceeds cap, so the subtraction cannot wrap; with cap 100 and 90 bytes held, a
  // 20-byte chunk sets too_large.
  if (n > t->cap - t->body.size()) {
    t->too_large = true;
    return 0;  // anything but n ends the transfer
  }
  t->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Any nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which Post
  // maps to ErrRequestCancelled.
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

long Millis(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // To libcurl a timeout of 0 means none, so durations below a millisecond become 1 ms. Huge ones
  // stop at INT32_MAX so they fit in a long.
  return static_cast<long>(std::clamp<int64_t>(ms, 1, INT32_MAX));
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Overwrites a text that held a secret before it is released.
void Wipe(std::string& s) {
  // Through a volatile pointer the zeroing is not dropped as a dead store; clear then empties the
  // text but keeps its buffer.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Posts `body` with the header lines given (and "Expect:" after them).
Result<HttpReply> Post(const SyncEndpoint& endpoint,
                       std::initializer_list<const char*> header_lines, std::string_view body,
                       const HttpLimits& limits, const std::atomic<bool>& cancel);

}  // namespace

// Gives the code with its reason phrase for the codes listed, and the bare number otherwise: 404
// gives "404 Not Found" and 418 gives "418".
std::string StatusText(long status) {
  std::string_view reason;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 413:
      reason = "Content Too Large";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 422:
      reason = "Unprocessable Content";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  if (reason.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, reason);
}

Result<HttpReply> PostJson(const SyncEndpoint& endpoint, std::string_view token,
                           std::string_view body, const HttpLimits& limits,
                           const std::atomic<bool>& cancel) {
  for (char c : token) {
    auto u = static_cast<unsigned char>(c);
    // Control characters, CR and LF above all, would break or end the header line the token goes
    // into.
    if (u < 0x20 || u == 0x7F) return Fail("the token holds a control character");
  }
  std::string auth = "Authorization: Bearer ";
  auth.append(token);
  auto reply =
      Post(endpoint, {"Content-Type: application/json", auth.c_str()}, body, limits, cancel);
  // The header is wiped whether Post succeeded or failed, and the reply is returned either way.
  Wipe(auth);
  return reply;
}

Result<HttpReply> PostForm(const SyncEndpoint& endpoint, const std::vector<FormField>& fields,
                           const HttpLimits& limits, const std::atomic<bool>& cancel) {
  InitCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail("failed to set up an http handle");
  // Room for every byte escaped, so that no copy of the password is left
  // behind in a released buffer when the text grows.
  size_t room = 0;
  // Escaping turns a byte into at most three, and each field adds an '=' and an '&', hence 3 times
  // the lengths plus 2.
  for (const FormField& field : fields) room += 3 * (field.name.size() + field.value.size()) + 2;
  std::string body;
  body.reserve(room);
  auto append_escaped = [&](std::string_view part) -> bool {
    char* escaped = curl_easy_escape(easy.get(), part.data(), static_cast<int>(part.size()));
    if (escaped == nullptr) return false;
    body += escaped;
    // curl's escaped copy holds the field in clear, so it is zeroed before curl_free releases it.
    for (char* p = escaped; *p != '\0'; ++p) *const_cast<volatile char*>(p) = 0;
    curl_free(escaped);
    return true;
  };
  for (const FormField& field : fields) {
    if (!body.empty()) body += '&';
    bool encoded = append_escaped(field.name);
    body += '=';
    // A name that failed still gets its '=' appended before the check, and the partial body is
    // wiped either way.
    if (!encoded || !append_escaped(field.value)) {
      Wipe(body);
      return Fail("failed to encode the form");
    }
  }
  auto reply =
      Post(endpoint, {"Content-Type: application/x-www-form-urlencoded"}, body, limits, cancel);
  Wipe(body);
  return reply;
}

namespace {

Result<HttpReply> Post(const SyncEndpoint& endpoint,
                       std::initializer_list<const char*> header_lines, std::string_view body,
                       const HttpLimits& limits, const std::atomic<bool>& cancel) {
  InitCurlOnce();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail("failed to set up an http handle");

  curl_slist* raw = nullptr;
  bool complete = true;
  // No "Expect: 100-continue" round trip for larger bodies.
  std::vector<const char*> lines(header_lines);
  lines.push_back("Expect:");
  for (const char* line : lines) {
    curl_slist* next = curl_slist_append(raw, line);
    // On a failed append, raw still heads the lines built so far, and the unique_ptr below frees
    // them.
    if (next == nullptr) {
      complete = false;
      break;
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  if (!complete || !headers) return Fail("failed to build the request headers");

  Transfer transfer;
  transfer.cap = limits.max_reply_bytes;
  transfer.cancel = &cancel;
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  CURLcode setup = CURLE_OK;
  // Keeps only the first setopt failure, so the error reported names the option that broke.
  auto set = [&setup](CURLcode c) {
    if (setup == CURLE_OK) setup = c;
  };
  set(curl_easy_setopt(h, CURLOPT_URL, endpoint.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, endpoint.https ? "https" : "http"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarnwick"));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Millis(limits.connect_timeout)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Millis(limits.total_timeout)));
  set(curl_easy_setopt(
      h, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<size_t>(limits.max_reply_bytes, INT64_MAX))));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  // A server on this machine is reached directly, never through a proxy
  // named in the environment.
  if (endpoint.loopback) set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  // Any refused option stops here, before the transfer starts. Redirects are not followed, so a
  // 3xx comes back as a reply. Protocols are held to the endpoint's scheme, and POSTFIELDS points
  // at `body` without a copy, which lives until Post returns.
  if (setup != CURLE_OK) {
    return Failf("failed to set up the request: {}", curl_easy_strerror(setup));
  }

  if (CURLMcode mc = curl_multi_add_handle(multi.get(), h); mc != CURLM_OK) {
    return Failf("failed to start the request: {}", curl_multi_strerror(mc));
  }
  // Detach is declared after every handle it uses, so it is destroyed first. On every return below
  // it removes the easy handle from the multi handle before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), h};

  bool cancelled = false;
  CURLcode result = CURLE_OK;
  while (true) {
    int running = 0;
    // perform advances the transfer without blocking, and running falls to 0 once the transfer is
    // done, whatever its result.
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return Failf("http transfer failed: {}", curl_multi_strerror(mc));
    }
    if (running == 0) break;
    // The flag is also read here, so a cancel is seen within one poll even when no progress
    // callback fires.
    if (cancel.load()) {
      cancelled = true;
      break;
    }
    // Waits up to kPollMs for socket activity, so a stalled transfer still comes back to the
    // cancel check.
    if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr); mc != CURLM_OK) {
      return Failf("http transfer failed: {}", curl_multi_strerror(mc));
    }
  }
  if (!cancelled) {
    int queued = 0;
    // Drains every queued message, taking the result of this handle's completion.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
  }

  // Cancellation is checked first and size next: OnWrite refusing a chunk ends the transfer with a
  // write error, which too_large tells apart.
  if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) return Fail(ErrRequestCancelled);
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return Fail(Error::WithDetail(ErrReplyTooLarge,
                                  fmt::format("more than {} bytes", limits.max_reply_bytes)));
  }
  // Covers both the connect timeout and the total timeout.
  if (result == CURLE_OPERATION_TIMEDOUT) return Fail(ErrRequestTimedOut);
  if (result != CURLE_OK) {
    // errbuf adds libcurl's detail where it wrote one.
    if (errbuf[0] != '\0') return Failf("http: {} ({})", curl_easy_strerror(result), errbuf);
    return Failf("http: {}", curl_easy_strerror(result));
  }

  HttpReply reply;
  // The status is whatever the server sent, 4xx and 5xx included; callers judge it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace

}  // namespace tarnwick::sync
