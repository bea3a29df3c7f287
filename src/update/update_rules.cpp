#include "update/update_rules.h"

#include <array>
#include <charconv>
#include <optional>

#include "endpoints/endpoints.h"
#include "wire/url.h"

namespace pellora::update {
namespace {

using Version = std::array<int, 3>;

// One part: at most four characters, an optional sign, decimal digits, and a
// value that is not negative.
std::optional<int> ReadPart(std::string_view part) {
  if (part.empty() || part.size() > 4) return std::nullopt;
  bool negative = false;
  if (part.front() == '+' || part.front() == '-') {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
  int value = 0;
  auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (err != std::errc() || end != part.data() + part.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

std::optional<Version> ReadVersion(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == version.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto part = ReadPart(text.substr(0, dot));
    if (!part) return std::nullopt;
    version[i] = *part;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool NewerVersion(std::string_view current, std::string_view candidate) {
  auto have = ReadVersion(current);
  auto offered = ReadVersion(candidate);
  if (!have || !offered) return false;
  return *offered > *have;
}

bool SafeWindowsUpdateURL(std::string_view link) {
  auto url = wire::ParseUrl(link);
  if (!url) return false;
  if (url->scheme != "https" || !EqualFoldAscii(url->host, endpoints::ServiceDomain())) return false;
  if (url->has_user_info || url->query || url->fragment) return false;
  if (url->port != 0 && url->port != 443 && url->port != 8443) return false;
  auto path = wire::PercentDecode(url->path);
  if (!path) return false;
  if (*path == "/download/win") return true;
  return path->starts_with("/download/") && path->ends_with(".zip") && path->find("..") == std::string::npos;
}

}  // namespace pellora::update
