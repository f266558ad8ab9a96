/*
 * Checks a server address typed by the user and builds the one URL that is posted to.
 * ServerEndpointFor trims the text, then splits off an optional scheme, then the authority, then
 * the host and port. It refuses each unsupported part with ErrInvalidServerAddress and a reason.
 * IsLoopbackHost, which uses the same ParseIpv4 and ParseIpv6, decides the default scheme and
 * whether plain http is allowed. The URL is rebuilt from the parsed pieces, not copied from the
 * input, so the scheme is always lowercase and a trailing "/" is dropped.
 */
#include "sync/sync_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace tarnwick::sync {

const Error ErrInvalidServerAddress = Error::Sentinel("invalid sync server address");

namespace {

// The reason is attached as detail to the sentinel, so callers can still test the error with Is.
std::unexpected<Error> Invalid(std::string_view reason) {
  return std::unexpected(Error::WithDetail(ErrInvalidServerAddress, reason));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A strict dotted quad: four decimal parts of 0..255 without leading zeros
// (resolvers read "0127.0.0.1" or "127.1" in ways that differ).
std::optional<std::array<int, 4>> ParseIpv4(std::string_view s) {
  std::array<int, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int v = 0;
    for (size_t j = 0; j < n; ++j) v = v * 10 + (s[j] - '0');
    if (v > 255) return std::nullopt;
    parts[i] = v;
    s.remove_prefix(n);
    if (i < 3) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return parts;
}

std::optional<in6_addr> ParseIpv6(std::string_view s) {
  // inet_pton accepts neither zone identifiers nor anything but the address.
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // The zero-filled buffer gives inet_pton its terminator; the size check above guarantees the
  // copy leaves room for it.
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, s.data(), s.size());
  in6_addr addr{};
  if (inet_pton(AF_INET6, buf, &addr) != 1) return std::nullopt;
  return addr;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (EqualFoldAscii(host, "localhost")) return true;
  if (auto v4 = ParseIpv4(host)) return (*v4)[0] == 127;
  // The parsed bytes are tested, so "::1" and "0:0:0:0:0:0:0:1" both count.
  if (auto v6 = ParseIpv6(host)) return IN6_IS_ADDR_LOOPBACK(&*v6);
  return false;
}

Result<SyncEndpoint> SyncEndpointFor(std::string_view server) {
  return ServerEndpointFor(server, kSyncPath);
}

Result<SyncEndpoint> ServerEndpointFor(std::string_view server, std::string_view path) {
  std::string_view rest = TrimBlanks(server);
  if (rest.empty()) return Invalid("empty");

  // Scheme.
  std::optional<bool> https;
  // Only "://" marks a scheme, so "localhost:8080" reads as a host and port, not as a scheme
  // "localhost".
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, sep);
    if (EqualFoldAscii(scheme, "https")) {
      https = true;
    } else if (EqualFoldAscii(scheme, "http")) {
      https = false;
    } else {
      return Invalid("only https (or http to a loopback server) is supported");
    }
    rest.remove_prefix(sep + 3);
  }

  // Authority, and nothing after it but a lone "/".
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Only a lone "/" may follow the authority, and it is dropped: "host/" passes, while "host/x",
  // "host?q" and "host#f" are refused.
  if (end != std::string_view::npos && rest.substr(end) != "/") {
    return Invalid("it may name only a host and a port, not a path, query or fragment");
  }
  if (authority.find('@') != std::string_view::npos) {
    return Invalid("it may not hold user information");
  }

  std::string_view host;
  std::string_view port;
  bool bracketed = false;
  // Brackets are the only way to give an IPv6 host. Unbracketed, "::1" yields an empty host and
  // "fe80::1" a non-numeric port, and both are refused.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Invalid("unclosed \"[\"");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Invalid("unexpected text after \"]\"");
      port = after.substr(1);
      if (port.empty()) return Invalid("empty port");
    }
    if (!ParseIpv6(host)) return Invalid("not an IPv6 address inside \"[]\"");
    bracketed = true;
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return Invalid("empty port");
    }
    if (host.empty()) return Invalid("no host");
    for (char c : host) {
      if (!IsHostNameChar(c)) return Invalid("the host holds a character not allowed in a host");
    }
    // Example: "-x.com" and ".local" are refused, "x-y.com" passes.
    if (host.front() == '-' || host.front() == '.') {
      return Invalid("the host starts with \"-\" or \".\"");
    }
  }

  if (!port.empty()) {
    // Longer ports are refused before summing, which keeps v below 100000. "08080" has five digits
    // and reads as 8080, while the URL keeps the text as typed.
    if (port.size() > 5) return Invalid("port out of range");
    int v = 0;
    for (char c : port) {
      if (!IsDigit(c)) return Invalid("the port is not a number");
      v = v * 10 + (c - '0');
    }
    // Example: "0" and "65536" are refused, "1" and "65535" pass.
    if (v < 1 || v > 65535) return Invalid("port out of range");
  }

  SyncEndpoint out;
  out.loopback = IsLoopbackHost(host);
  // Without a scheme, a loopback host gets http and any other host https. With an explicit scheme,
  // the check below still refuses http to a non-loopback host.
  if (!https.has_value()) https = !out.loopback;
  if (!*https && !out.loopback) {
    return Invalid("plain http is allowed only to a loopback server; use https");
  }
  out.https = *https;
  out.url = out.https ? "https://" : "http://";
  // The brackets removed for parsing are put back, since an IPv6 host in a URL needs them.
  if (bracketed) {
    out.url += "[";
    out.url += host;
    out.url += "]";
  } else {
    out.url += host;
  }
  if (!port.empty()) {
    out.url += ":";
    out.url += port;
  }
  out.url += path;
  return out;
}

}  // namespace tarnwick::sync
