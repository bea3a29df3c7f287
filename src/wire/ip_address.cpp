#include "wire/ip_address.h"

#include <algorithm>

namespace pellora::wire {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most `max_digits` digits without a leading zero.
std::optional<int> ParseDecimal(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits || !std::all_of(text.begin(), text.end(), IsDigit)) {
    return std::nullopt;
  }
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  for (std::size_t field = 0; field < 4; ++field) {
    std::size_t dot = text.find('.');
    bool last = field == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::size_t end = last ? text.size() : dot;
    auto value = ParseDecimal(text.substr(0, end), 3);
    if (!value || *value > 255) return std::nullopt;
    out[field] = static_cast<uint8_t>(*value);
    text.remove_prefix(last ? end : end + 1);
  }
  return out;
}

// Moves the `filled` bytes after the "::" at `ellipsis` to the end and
// zeroes the gap; false when "::" stands for no group or is missing.
bool ExpandEllipsis(std::array<uint8_t, 16>& bytes, std::size_t filled, int ellipsis) {
  if (filled == 16) return ellipsis < 0;  // "::" must stand for at least one zero group
  if (ellipsis < 0) return false;
  std::size_t gap = 16 - filled;
  std::copy_backward(bytes.begin() + ellipsis, bytes.begin() + filled, bytes.end());
  std::fill(bytes.begin() + ellipsis, bytes.begin() + ellipsis + gap, 0);
  return true;
}

// The sixteen bytes of an IPv6 text without its zone.
std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::array<uint8_t, 16> bytes{};
  std::size_t i = 0;
  int ellipsis = -1;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && i < 16) {
    std::size_t n = 0;
    int group = 0;
    while (n < s.size() && HexDigit(s[n]) >= 0) {
      if (++n > 4) return std::nullopt;
      group = group * 16 + HexDigit(s[n - 1]);
    }
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {  // a dotted IPv4 tail ends the address
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      auto v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), bytes.begin() + i);
      i += 4;
      s = {};
      break;
    }
    bytes[i] = static_cast<uint8_t>(group >> 8);
    bytes[i + 1] = static_cast<uint8_t>(group);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (!s.empty() || !ExpandEllipsis(bytes, i, ellipsis)) return std::nullopt;
  return bytes;
}

std::string FormatIPv4(const std::array<uint8_t, 4>& o) {
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
}

std::string FormatIPv6(const std::array<uint8_t, 16>& b) {
  std::array<int, 8> groups{};
  for (std::size_t g = 0; g < 8; ++g) groups[g] = b[2 * g] << 8 | b[2 * g + 1];
  int best = -1, best_len = 1;  // only runs of two or more groups are compressed
  for (int g = 0; g < 8;) {
    int end = g;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - g > best_len) best = g, best_len = end - g;
    g = end > g ? end : g + 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = groups[g] >> shift & 0xf;
      if (digit != 0 || started || shift == 0) out += kHex[digit], started = true;
    }
  }
  return out;
}

IpAddress FromIPv4(const std::array<uint8_t, 4>& octets) {
  IpAddress out;
  out.is4 = true;
  std::copy(octets.begin(), octets.end(), out.bytes.begin());
  return out;
}

}  // namespace

bool IpAddress::IsIPv4OrMapped() const {
  return is4 || std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
}

std::optional<std::array<uint8_t, 4>> IpAddress::IPv4() const {
  if (!IsIPv4OrMapped()) return std::nullopt;
  std::size_t from = is4 ? 0 : 12;
  return std::array<uint8_t, 4>{bytes[from], bytes[from + 1], bytes[from + 2], bytes[from + 3]};
}

std::string IpAddress::Raw() const { return std::string(bytes.begin(), bytes.begin() + (is4 ? 4 : 16)); }

IpAddress IpAddress::Unmapped() const { return is4 || !IsIPv4OrMapped() ? *this : FromIPv4(*IPv4()); }

IpAddress IpAddress::Mapped() const {
  if (!is4) return *this;
  IpAddress out;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), out.bytes.begin());
  std::copy(bytes.begin(), bytes.begin() + 4, out.bytes.begin() + 12);
  return out;
}

std::optional<IpAddress> IpFromRaw(std::string_view raw) {
  if (raw.size() != 4 && raw.size() != 16) return std::nullopt;
  IpAddress out;
  out.is4 = raw.size() == 4;
  std::copy(raw.begin(), raw.end(), out.bytes.begin());
  return out;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseIPv4(text);
    if (!v4) return std::nullopt;
    return FromIPv4(*v4);
  }
  IpAddress out;
  if (auto percent = text.find('%'); percent != std::string_view::npos) {
    out.zone = text.substr(percent + 1);
    // A "/" would make "fe80::1%eth0/64" a bare address with an odd zone.
    if (out.zone.empty() || out.zone.find('/') != std::string::npos) return std::nullopt;
    text = text.substr(0, percent);
  }
  auto v6 = ParseIPv6(text);
  if (!v6) return std::nullopt;
  out.bytes = *v6;
  return out;
}

std::optional<IpAddress> ParseHostAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto address = ParseIp(host);
  if (!address || !address->zone.empty()) return std::nullopt;
  return address->Unmapped();
}

std::string FormatIp(const IpAddress& address) {
  if (address.is4) return FormatIPv4(*address.IPv4());
  std::string out = address.IsIPv4OrMapped() ? "::ffff:" + FormatIPv4(*address.IPv4()) : FormatIPv6(address.bytes);
  if (!address.zone.empty()) out += "%" + address.zone;
  return out;
}

bool IpPrefix::Contains(const IpAddress& ip) const {
  if (ip.is4 != address.is4) return false;
  auto full = static_cast<std::size_t>(bits / 8);
  int rest = bits % 8;
  if (!std::equal(ip.bytes.begin(), ip.bytes.begin() + full, address.bytes.begin())) return false;
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[full] & mask) == (address.bytes[full] & mask);
}

std::optional<IpPrefix> ParseIpPrefix(std::string_view text) {
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = ParseIp(text.substr(0, slash));
  if (!address || !address->zone.empty()) return std::nullopt;
  auto bits = ParseDecimal(text.substr(slash + 1), 3);
  if (!bits || *bits > address->Bits()) return std::nullopt;
  return IpPrefix{*address, *bits};
}

}  // namespace pellora::wire
