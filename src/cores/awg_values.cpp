/*
 * Parses the single values of a profile without keeping state. An endpoint passes through
 * SplitHostPort for its shape, ValidPort for the number and SplitAwgEndpoint for the characters of
 * the host.
 */
#include "cores/awg_values.h"

#include <algorithm>

#include "base/base64.h"
#include "base/hex.h"
#include "cores/ascii_text.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kKeyBytes = 32;

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Host and port split at the last colon; a bracketed host must be followed
// directly by that colon, and an unbracketed host may hold no colon.
std::optional<HostPort> SplitHostPort(std::string_view s) {
  // In [::1]:51820 the last colon is at index 5 and the closing bracket at 4, so the host is ::1
  // and the port 51820.
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort out{s.substr(0, colon), s.substr(colon + 1)};
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    out.host = s.substr(1, close - 1);
    if (out.host.find('[') != std::string_view::npos || s.find(']', close + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    return out;
  }
  // Rejects an IPv6 address without brackets, where the last colon could belong to the address:
  // ::1:80 leaves the host ::1.
  if (out.host.find(':') != std::string_view::npos) return std::nullopt;
  if (s.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return out;
}

bool ValidPort(std::string_view port) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long value = 0;
  for (char c : port) {
    value = value * 10 + (c - '0');
    // Stopping inside the loop keeps the value from overflowing on a long run of digits. Leading
    // zeros are accepted, so 0080 counts as 80.
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

std::optional<std::string> DecodeAwgKey(std::string_view value) {
  // The length test settles the overlap of the two encodings: 64 hex digits give 32 bytes here,
  // while the same text read as base64 would give 48.
  if (auto raw = HexDecode(value); raw && raw->size() == kKeyBytes) return raw;
  if (auto raw = Base64Decode(value); raw && raw->size() == kKeyBytes) return raw;
  return std::nullopt;
}

std::optional<AwgEndpoint> SplitAwgEndpoint(std::string_view value) {
  auto split = SplitHostPort(value);
  if (!split || !ValidPort(split->port) || split->host.empty()) return std::nullopt;
  if (split->host.find_first_of(" \t[]") != std::string_view::npos) return std::nullopt;
  return AwgEndpoint{std::string(split->host), std::string(split->port)};
}

bool ValidAwgEndpoint(std::string_view value) { return SplitAwgEndpoint(value).has_value(); }

std::optional<bool> ParseAwgBoolean(std::string_view value) {
  if (EqualFoldAscii(value, "on") || EqualFoldAscii(value, "true")) return true;
  if (EqualFoldAscii(value, "off") || EqualFoldAscii(value, "false")) return false;
  return std::nullopt;
}

}  // namespace pellora::cores
