// The login against a real HTTP server on 127.0.0.1.
#include "sync/login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "sync/http_post.h"
#include "test_server.h"

namespace tarnwick::sync {
namespace {

using namespace std::string_literals;

using testing::TestServer;
using Clock = std::chrono::steady_clock;

TEST(LoginEndpointTest, HttpsExceptToALoopbackServerAndNeverAPath) {
  struct Case {
    const char* server;
    const char* url;  // null: refused
  };
  const Case cases[] = {
      {"sync.example.com", "https://sync.example.com/api/v1/login"},
      {"sync.example.com:8443", "https://sync.example.com:8443/api/v1/login"},
      {"https://sync.example.com/", "https://sync.example.com/api/v1/login"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/api/v1/login"},
      {"localhost:8080", "http://localhost:8080/api/v1/login"},
      {"http://sync.example.com", nullptr},
      {"http://10.0.0.7:8080", nullptr},
      {"sync.example.com/api/v1/login", nullptr},
      {"user@sync.example.com", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto endpoint = LoginEndpointFor(c.server);
    if (c.url == nullptr) {
      ASSERT_FALSE(endpoint) << c.server << " -> " << endpoint->url;
      EXPECT_TRUE(endpoint.error().Is(ErrInvalidServerAddress)) << endpoint.error().Message();
    } else {
      ASSERT_TRUE(endpoint) << c.server << ": " << endpoint.error().Message();
      EXPECT_EQ(endpoint->url, c.url);
    }
  }
}

class LoginTest : public ::testing::Test {
 protected:
  // The default password holds a space, "&", "=" and "%", all of which need form encoding. The
  // body check at the end of the next test shows the value arrives unchanged.
  Result<std::string> Login(std::string_view user = "ana@example.com",
                            std::string_view password = "pa ss&word=1%",
                            Duration timeout = kLoginTimeout) {
    auto endpoint = LoginEndpointFor(server_.Address());
    EXPECT_TRUE(endpoint) << endpoint.error().Message();
    return GetServerToken(*endpoint, user, password, timeout);
  }

  TestServer server_;
};

TEST_F(LoginTest, PostsTheFormAndOnlyANonEmptyTokenIsALogin) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* token;  // null: the login fails with `error`
    const char* error;
  };
  const char* kNotPrintable =
      "invalid login answer: the token holds a character that is not printable ASCII";
  // Success needs status 200, a single JSON object with a Token key in any letter case, and a
  // non-empty, printable-ASCII text value. Each failure is matched by the prefix of its message.
  const Case cases[] = {
      {"token", 200, R"({"Token":"t-123","Expires":"later"})", "t-123", nullptr},
      {"key in other case", 200, R"({"token":"t-456"})", "t-456", nullptr},
      {"unauthorized", 401, R"({"Token":"not for you"})", nullptr,
       "invalid status code: 401: 401 Unauthorized"},
      {"server error", 500, "", nullptr, "invalid status code: 500: 500 Internal Server Error"},
      {"unknown status", 299, "", nullptr, "invalid status code: 299: 299"},
      {"not json", 200, "<html>welcome</html>", nullptr, "invalid login answer: "},
      {"not an object", 200, R"(["t-1"])", nullptr, "invalid login answer: not a JSON object"},
      {"no token", 200, R"({"Other":"x"})", nullptr, "login answer holds no token"},
      {"null token", 200, R"({"Token":null})", nullptr, "login answer holds no token"},
      {"empty token", 200, R"({"Token":""})", nullptr, "login answer holds no token"},
      {"number token", 200, R"({"Token":42})", nullptr,
       "invalid login answer: Token is not a text"},
      {"white space around the object", 200, " \r\n{\"Token\":\"A-z0_9.~+/=\"}\n",
       "A-z0_9.~+/=", nullptr},
      // A token is printable ASCII: it goes into a header of every sync.
      {"control characters", 200, R"({"Token":"a\u0000b\r\nX-Evil: 1"})", nullptr, kNotPrintable},
      {"space", 200, R"({"Token":"two words"})", nullptr, kNotPrintable},
      {"tab", 200, R"({"Token":"a\tb"})", nullptr, kNotPrintable},
      {"delete", 200, R"({"Token":"a\u007fb"})", nullptr, kNotPrintable},
      {"not ascii", 200, R"({"Token":"t\u00e4st"})", nullptr, kNotPrintable},
      // Exactly one JSON object and nothing after it.
      {"text after the object", 200, R"({"Token":"t-1"} trailing)", nullptr,
       "invalid login answer: "},
      {"a second object", 200, R"({"Token":"t-1"}{"Token":"t-2"})", nullptr,
       "invalid login answer: "},
      {"garbage after a NUL byte", 200, "{\"Token\":\"t-1\"}\0garbage"s, nullptr,
       "invalid login answer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(c.status, c.body);
    // before is taken per case, so each case checks that exactly one new request was made,
    // failures included.
    const size_t before = server_.RequestCount();
    auto token = Login();
    if (c.token != nullptr) {
      ASSERT_TRUE(token) << token.error().Message();
      EXPECT_EQ(*token, c.token);
    } else {
      ASSERT_FALSE(token) << *token;
      // rfind(prefix, 0) == 0 is a starts-with test. Messages such as "invalid login answer: " fix
      // only their prefix, and the parser's detail may follow it.
      EXPECT_EQ(token.error().Message().rfind(c.error, 0), 0u) << token.error().Message();
      // Neither the password nor the answer shows in the error.
      EXPECT_EQ(token.error().Message().find("pa ss"), std::string::npos);
      EXPECT_EQ(token.error().Message().find("welcome"), std::string::npos);
      // "t-1" must not appear, so the token of a refused answer never leaks into the error.
      EXPECT_EQ(token.error().Message().find("t-1"), std::string::npos);
    }
    ASSERT_EQ(server_.RequestCount(), before + 1);
    const auto request = server_.Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/login");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The credentials travel only in the form body; no Authorization header is sent with the
    // login.
    EXPECT_EQ(request.HeaderCount("Authorization"), 0u);
    // Each field once, and the password arrives as typed.
    httplib::Params params;
    // httplib's own query parser decodes the form fields, so equal values show the client encoded
    // them correctly and sent each field once.
    httplib::detail::parse_query_text(request.body, params);
    ASSERT_EQ(params.count("user"), 1u) << request.body;
    ASSERT_EQ(params.count("password"), 1u) << request.body;
    EXPECT_EQ(params.find("user")->second, "ana@example.com");
    EXPECT_EQ(params.find("password")->second, "pa ss&word=1%");
  }
}

TEST_F(LoginTest, AStalledOrUnreachableServerFailsWithinTheTimeOut) {
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    server_.Stall();
    res.set_content(R"({"Token":"late"})", "application/json");
  });
  auto started = Clock::now();
  auto stalled = Login("ana@example.com", "pw", 300 * kMillisecond);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().Is(ErrRequestTimedOut)) << stalled.error().Message();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  // The stalled handler is released before the test goes on to the second part.
  server_.Release();

  // A port where nothing listens any more.
  std::string address;
  {
    TestServer gone;
    address = gone.Address();
  }
  auto endpoint = LoginEndpointFor(address);
  ASSERT_TRUE(endpoint);
  started = Clock::now();
  // No time-out is passed here, so kLoginTimeout applies. A closed port must still end the call
  // within 3.5 s.
  auto refused = GetServerToken(*endpoint, "ana@example.com", "pw");
  ASSERT_FALSE(refused);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(3500));
}

}  // namespace
}  // namespace tarnwick::sync
