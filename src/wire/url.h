#pragma once

// Absolute URLs, "scheme://[user-info@]host[:port][/path][?query][#fragment]"
// (RFC 3986), split into their parts without resolving or normalising
// anything, and percent-decoding. An http or https URL also gives what an
// HTTP client needs: where to connect and the request target.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::wire {

struct Url {
  std::string scheme;  // lower case
  bool has_user_info = false;
  std::string host;                     // as written; an IPv6 address without its brackets
  uint16_t port = 0;                    // 0 when the URL names none
  std::string path;                     // as written: escapes and dot segments kept; may be empty
  std::optional<std::string> query;     // after "?", as written
  std::optional<std::string> fragment;  // after "#", as written
};

// nullopt unless `text` is an absolute URL with an authority: a scheme (a
// letter, then letters, digits, "+", "-", "."), "://", a host that is either
// a name of letters, digits, "-", ".", "_", "~" or an IPv6 address (no zone)
// in brackets, and, when written, a port of 1..65535. A control character or
// a space anywhere in the text also makes it no URL; the path, query and
// fragment are kept as written, escapes unchecked (PercentDecode checks
// them).
std::optional<Url> ParseUrl(std::string_view text);

// `text` with its escapes decoded; nullopt when a "%" is not followed by two
// hex digits or the result would hold a control character.
std::optional<std::string> PercentDecode(std::string_view text);

// `text` for an error message or a log line: whatever stands between the
// scheme's "//" (or the start) and the last "@" is replaced by "***". The
// text need not be a valid URL; a password holding "/" or "?" is hidden
// too, at the cost of hiding more than the user info when a path holds "@".
std::string RedactUserInfo(std::string_view text);

struct HttpUrl {
  bool tls = false;  // https
  std::string host;
  uint16_t port = 0;   // as written, else 80 or 443
  std::string target;  // path and query, at least "/"
};

// An http or https URL that ParseUrl accepts, without user info or fragment
// (which an HTTP request does not carry).
std::optional<HttpUrl> ParseHttpUrl(std::string_view text);

}  // namespace pellora::wire
