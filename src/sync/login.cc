#include "sync/login.h"

#include <algorithm>
#include <atomic>

#include "base/json.h"
#include "sync/http_post.h"

namespace tarnwick::sync {

Result<SyncEndpoint> LoginEndpointFor(std::string_view server) {
  return ServerEndpointFor(server, kLoginPath);
}

Result<std::string> GetServerToken(const SyncEndpoint& login, std::string_view user,
                                   std::string_view password, Duration timeout) {
  // A login answer is small; anything larger is not one.
  const HttpLimits limits{
      .connect_timeout = timeout, .total_timeout = timeout, .max_reply_bytes = 64 * 1024};
  const std::atomic<bool> never{false};
  auto reply = PostForm(login, {{"user", user}, {"password", password}}, limits, never);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    return Failf("invalid status code: {}: {}", reply->status, StatusText(reply->status));
  }
  auto answer = ParseJson(reply->body);
  if (!answer) return FailWrap("invalid login answer", answer.error());
  if (!answer->is_object()) return Fail("invalid login answer: not a JSON object");
  const Json* token = FindField(*answer, "Token");
  if (token == nullptr || token->is_null()) return Fail("login answer holds no token");
  if (!token->is_string()) return Fail("invalid login answer: Token is not a text");
  std::string text = token->get<std::string>();
  if (text.empty()) return Fail("login answer holds no token");
  // The token goes into a request header of every sync: a space, a control
  // character or a non-ASCII byte there would break it.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    return Fail("invalid login answer: the token holds a character that is not printable ASCII");
  }
  return text;
}

}  // namespace tarnwick::sync
