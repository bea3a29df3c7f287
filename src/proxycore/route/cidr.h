#pragma once

// An IP network "address/prefix" (IPv4 or IPv6) and the membership test.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellora::proxycore::route {

struct Cidr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  int prefix = 0;

  static std::optional<Cidr> Parse(std::string_view text);
  // `address` is an IP literal; IPv4-mapped IPv6 addresses match IPv4
  // networks. False for anything that is not an IP literal.
  bool Contains(std::string_view address) const;
};

// The 4 or 16 bytes of an IP literal (IPv4-mapped IPv6 as IPv4).
bool ParseIp(std::string_view text, bool& v6, std::array<uint8_t, 16>& bytes);

}  // namespace pellora::proxycore::route
