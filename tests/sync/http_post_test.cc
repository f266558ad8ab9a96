/*
 * Tests PostJson against a local TestServer. Any HTTP status comes back as a reply with its body,
 * and redirects are not followed. The total time-out and the cancel flag each end a stalled
 * exchange, the reply size is capped with and without Content-Length, and a token holding a line
 * break is refused before anything is sent. The fixture builds the endpoint from the server
 * address on every call and shares limits_ and cancel_, so a test changes them before it calls
 * Post.
 */
#include "sync/http_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_server.h"

namespace tarnwick::sync {
namespace {

using testing::TestServer;
using Clock = std::chrono::steady_clock;

HttpLimits ShortLimits() {
  HttpLimits limits;
  limits.connect_timeout = 2 * kSecond;
  limits.total_timeout = 10 * kSecond;
  // The ReplySizeIsCapped cases sit on this cap: a 1024-byte reply is accepted and a 1025-byte one
  // is refused.
  limits.max_reply_bytes = 1024;
  return limits;
}

class HttpPostTest : public ::testing::Test {
 protected:
  Result<HttpReply> Post(std::string_view token = "tok", std::string_view body = "{}") {
    auto endpoint = SyncEndpointFor(server_.Address());
    EXPECT_TRUE(endpoint);
    // limits_ and cancel_ are read at call time, so changes made earlier in a test body apply to
    // this request.
    return PostJson(*endpoint, token, body, limits_, cancel_);
  }

  TestServer server_;
  HttpLimits limits_ = ShortLimits();
  std::atomic<bool> cancel_{false};
};

TEST_F(HttpPostTest, AnyStatusIsAReplyWithItsBody) {
  server_.Reply(401, R"({"error":"no"})");
  auto reply = Post();
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, R"({"error":"no"})");
}

TEST_F(HttpPostTest, RedirectIsNotFollowed) {
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    // The 307 points back at the same server. Following it would make a second request, which the
    // request count of 1 rules out.
    res.set_redirect("http://127.0.0.1:" + std::to_string(server_.Port()) + "/elsewhere", 307);
  });
  auto reply = Post();
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->status, 307);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(HttpPostTest, StalledServerTimesOut) {
  limits_.total_timeout = 300 * kMillisecond;
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    // The handler stalls before it sets any content, so only the 300 ms total time-out can end the
    // exchange. The 5 s bound shows it was not the 10 s limit from ShortLimits.
    server_.Stall();
    res.set_content("{}", "application/json");
  });
  auto start = Clock::now();
  auto reply = Post();
  auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrRequestTimedOut)) << reply.error().Message();
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HttpPostTest, CancelEndsAStalledExchange) {
  server_.SetHandler([this](const httplib::Request&, httplib::Response&) { server_.Stall(); });
  std::thread canceller([this] {
    // The cancel flag is set only after the server has the request, so it ends an exchange in
    // flight rather than one not yet begun. The 5 s bound sits below the 10 s total time-out.
    server_.WaitForRequests(1);
    cancel_.store(true);
  });
  auto start = Clock::now();
  auto reply = Post();
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrRequestCancelled)) << reply.error().Message();
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HttpPostTest, ReplySizeIsCapped) {
  struct Case {
    const char* name;
    size_t size;
    bool chunked;  // no Content-Length: the cap must hold while reading
    bool accepted;
  };
  for (const Case& c : {Case{"at cap", 1024, false, true}, Case{"over cap", 1025, false, false},
                        Case{"chunked at cap", 1024, true, true},
                        Case{"chunked far over cap", 1 << 20, true, false}}) {
    SCOPED_TRACE(c.name);
    server_.SetHandler([c](const httplib::Request&, httplib::Response& res) {
      if (!c.chunked) {
        res.set_content(std::string(c.size, 'x'), "application/json");
        return;
      }
      res.set_chunked_content_provider(
          "application/json", [c, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            if (sent >= c.size) {
              sink.done();
              return true;
            }
            size_t n = std::min<size_t>(512, c.size - sent);
            sent += n;
            return sink.write(std::string(n, 'x').data(), n);
          });
    });
    auto reply = Post();
    if (c.accepted) {
      ASSERT_TRUE(reply) << reply.error().Message();
      EXPECT_EQ(reply->body.size(), c.size);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().Is(ErrReplyTooLarge)) << reply.error().Message();
    }
  }
}

TEST_F(HttpPostTest, TokenWithLineBreakIsRefusedBeforeSending) {
  auto reply = Post("tok\r\nX-Injected: 1");
  ASSERT_FALSE(reply);
  // A request count of 0 shows the token was refused before any connection carried the header
  // text.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST(HttpPostErrorTest, ClosedPortIsATransportError) {
  std::string address;
  {
    // The server is destroyed at the end of this scope, leaving an address where nothing listens.
    // The failure must be a transport error, not a time-out.
    TestServer gone;
    address = gone.Address();
  }
  std::atomic<bool> cancel{false};
  auto endpoint = SyncEndpointFor(address);
  ASSERT_TRUE(endpoint);
  auto reply = PostJson(*endpoint, "tok", "{}", ShortLimits(), cancel);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().Is(ErrRequestTimedOut));
}

TEST(StatusTextTest, UsesStandardReasonsOnly) {
  EXPECT_EQ(StatusText(401), "401 Unauthorized");
  EXPECT_EQ(StatusText(500), "500 Internal Server Error");
  // 299 has no standard reason phrase, so only the number comes back.
  EXPECT_EQ(StatusText(299), "299");
}

}  // namespace
}  // namespace tarnwick::sync
