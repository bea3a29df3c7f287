#include "proxycore/route/cidr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

namespace pellora::proxycore::route {

bool ParseIp(std::string_view text, bool& v6, std::array<uint8_t, 16>& bytes) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  bytes.fill(0);
  if (inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) != 1) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMapped, 12) == 0) {
    std::memmove(bytes.data(), bytes.data() + 12, 4);
    std::memset(bytes.data() + 4, 0, 12);
    v6 = false;
    return true;
  }
  v6 = true;
  return true;
}

std::optional<Cidr> Cidr::Parse(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Cidr c;
  if (!ParseIp(text.substr(0, slash), c.v6, c.bytes)) return std::nullopt;
  std::string_view p = text.substr(slash + 1);
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), c.prefix);
  if (ec != std::errc() || end != p.data() + p.size() || c.prefix < 0 || c.prefix > (c.v6 ? 128 : 32)) {
    return std::nullopt;
  }
  return c;
}

bool Cidr::Contains(std::string_view address) const {
  bool is_v6 = false;
  std::array<uint8_t, 16> ip{};
  if (!ParseIp(address, is_v6, ip) || is_v6 != v6) return false;
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(ip.data(), bytes.data(), full) != 0) return false;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip[full] & mask) == (bytes[full] & mask);
}

}  // namespace pellora::proxycore::route
