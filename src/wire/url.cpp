#include "wire/url.h"

#include "wire/host_port.h"
#include "wire/ip_address.h"

namespace pellora::wire {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written by the escape at `text[i]` ("%" and two hex digits).
std::optional<unsigned char> EscapeAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) return std::nullopt;
  int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// No control character or space. A "%" that starts no escape is kept: HTTP
// clients send such targets ("?q=100%"), and a proxy passes them on as they
// are; whoever decodes a part checks its escapes (PercentDecode).
bool CleanText(std::string_view text) {
  for (unsigned char c : text) {
    if (IsControl(c) || c == ' ') return false;
  }
  return true;
}

bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !IsAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Host names take RFC 3986's unreserved characters only: no escapes, which
// would let two spellings name one host, and no sub-delimiters, which no
// DNS name holds.
bool ValidName(std::string_view host) {
  for (char c : host) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return !host.empty();
}

bool ValidIPv6(std::string_view host) {
  auto ip = ParseIp(host);
  return ip && !ip->is4 && ip->zone.empty();
}

}  // namespace

std::optional<Url> ParseUrl(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (!CleanText(text) || colon == std::string_view::npos || !ValidScheme(text.substr(0, colon)) ||
      text.substr(colon + 1, 2) != "//") {
    return std::nullopt;
  }
  Url url;
  for (char c : text.substr(0, colon)) url.scheme += IsAlpha(c) ? static_cast<char>(c | 0x20) : c;
  std::string_view rest = text.substr(colon + 3);
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  // User info holds no "@", so a second one falls into the host and fails.
  if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
    url.has_user_info = true;
    authority = authority.substr(at + 1);
  }
  auto host_port = ParseHostPort(authority, {.default_port = 0});
  if (!host_port) return std::nullopt;
  const bool bracketed = authority.starts_with('[');
  if (bracketed ? !ValidIPv6(host_port->host) : !ValidName(host_port->host)) return std::nullopt;
  url.host = std::move(host_port->host);
  url.port = host_port->port;
  return url;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '%') {
      auto byte = EscapeAt(text, i);
      if (!byte) return std::nullopt;
      c = *byte;
      i += 2;
    }
    if (IsControl(c)) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

std::string RedactUserInfo(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

std::optional<HttpUrl> ParseHttpUrl(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url || url->has_user_info || url->fragment || (url->scheme != "http" && url->scheme != "https")) {
    return std::nullopt;
  }
  HttpUrl http;
  http.tls = url->scheme == "https";
  http.host = std::move(url->host);
  http.port = url->port != 0 ? url->port : (http.tls ? 443 : 80);
  http.target = url->path.empty() ? "/" : std::move(url->path);
  if (url->query) http.target += "?" + *url->query;
  return http;
}

}  // namespace pellora::wire
