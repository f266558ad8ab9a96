/*
 * Table-driven tests for SyncEndpointFor, which turns a server setting into the sync URL with the
 * fixed path /api/v1/sync, and for IsLoopbackHost. Bare hosts get https unless the host is
 * loopback, which gets http. An explicit https scheme is accepted for any host, but http only for
 * loopback. Surrounding whitespace is trimmed, the scheme is lowercased and a trailing slash is
 * dropped. Anything that would carry a path, query, fragment, credentials, escapes, spaces or
 * control characters is refused, and so are bad hosts and ports outside 1 to 65535.
 */
#include "sync/sync_url.h"

#include <gtest/gtest.h>

namespace tarnwick::sync {
namespace {

// One setting and the exact URL expected for it. A null URL means the setting must be refused with
// ErrInvalidServerAddress.
struct UrlCase {
  const char* server;
  const char* url;  // null: refused
};

// The server setting may say where the server is, never what is asked of it.
const UrlCase kCases[] = {
    // Bare hosts speak https, loopback hosts plain http.
    UrlCase{"sync.example.com", "https://sync.example.com/api/v1/sync"},
    UrlCase{"sync.example.com:8443", "https://sync.example.com:8443/api/v1/sync"},
    UrlCase{"  sync.example.com\n", "https://sync.example.com/api/v1/sync"},
    UrlCase{"10.0.0.7:80", "https://10.0.0.7:80/api/v1/sync"},
    UrlCase{"127.0.0.1:8080", "http://127.0.0.1:8080/api/v1/sync"},
    UrlCase{"127.45.3.2", "http://127.45.3.2/api/v1/sync"},
    UrlCase{"localhost:9000", "http://localhost:9000/api/v1/sync"},
    UrlCase{"LocalHost", "http://LocalHost/api/v1/sync"},
    UrlCase{"[::1]:8080", "http://[::1]:8080/api/v1/sync"},
    UrlCase{"[0:0:0:0:0:0:0:1]", "http://[0:0:0:0:0:0:0:1]/api/v1/sync"},
    UrlCase{"[2001:db8::1]:443", "https://[2001:db8::1]:443/api/v1/sync"},
    // Explicit schemes.
    UrlCase{"https://sync.example.com", "https://sync.example.com/api/v1/sync"},
    UrlCase{"HTTPS://sync.example.com/", "https://sync.example.com/api/v1/sync"},
    UrlCase{"https://127.0.0.1:8443", "https://127.0.0.1:8443/api/v1/sync"},
    UrlCase{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/v1/sync"},
    UrlCase{"http://[::1]", "http://[::1]/api/v1/sync"},
    // Plain http elsewhere, other schemes.
    UrlCase{"http://sync.example.com", nullptr}, UrlCase{"http://128.0.0.1", nullptr},
    UrlCase{"http://localhost.example.com", nullptr},
    UrlCase{"http://127.0.0.1.example.com", nullptr}, UrlCase{"http://0127.0.0.1", nullptr},
    UrlCase{"http://127.1", nullptr}, UrlCase{"http://[::ffff:127.0.0.1]", nullptr},
    UrlCase{"ftp://sync.example.com", nullptr}, UrlCase{"file:///etc/passwd", nullptr},
    // The setting never changes the path, query or credentials.
    UrlCase{"sync.example.com/api/v2/other", nullptr},
    UrlCase{"sync.example.com/../admin", nullptr}, UrlCase{"https://sync.example.com/x?y", nullptr},
    UrlCase{"sync.example.com?token=1", nullptr}, UrlCase{"sync.example.com#frag", nullptr},
    UrlCase{"user:pw@sync.example.com", nullptr}, UrlCase{"evil.com@127.0.0.1", nullptr},
    UrlCase{"sync.example.com%2Fadmin", nullptr}, UrlCase{"sync example.com", nullptr},
    UrlCase{"sync.example.com\r\nX-Injected: 1", nullptr},
    // Malformed hosts and ports.
    UrlCase{"", nullptr}, UrlCase{"   ", nullptr}, UrlCase{"https://", nullptr},
    UrlCase{":8080", nullptr}, UrlCase{"host:", nullptr}, UrlCase{"host:0", nullptr},
    UrlCase{"host:65536", nullptr}, UrlCase{"host:80a", nullptr}, UrlCase{"host:1:2", nullptr},
    UrlCase{"-host", nullptr}, UrlCase{"[::1", nullptr}, UrlCase{"[::1]x", nullptr},
    UrlCase{"[fe80::1%25eth0]", nullptr}, UrlCase{"[not-v6]", nullptr}, UrlCase{"::1", nullptr}};

TEST(SyncEndpointTest, MapsServerSettingToUrl) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.server);
    auto endpoint = SyncEndpointFor(c.server);
    if (c.url == nullptr) {
      // The streamed URL is evaluated only when the expectation fails, that is, only when the
      // endpoint holds a value.
      EXPECT_FALSE(endpoint) << endpoint->url;
      if (!endpoint) {
        EXPECT_TRUE(endpoint.error().Is(ErrInvalidServerAddress)) << endpoint.error().Message();
      }
    } else if (!endpoint) {
      ADD_FAILURE() << endpoint.error().Message();
    } else {
      EXPECT_EQ(endpoint->url, c.url);
      EXPECT_EQ(endpoint->https, std::string_view(c.url).starts_with("https://"));
    }
  }
}

// Loopback means "localhost" in any case, any dotted four-part decimal address under 127, or ::1
// written short or in full. Trailing dots, subdomains, zero-padded parts and three-part forms do
// not count.
TEST(IsLoopbackHostTest, KnowsLoopbackForms) {
  for (const char* host :
       {"localhost", "LOCALHOST", "127.0.0.1", "127.255.255.255", "::1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "localhost.", "foo.localhost", "126.0.0.1", "127.0.0", "127.0.0.1.",
                           "127.000.0.1", "::2", "::", "example.com"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace tarnwick::sync
