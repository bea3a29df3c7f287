#include "net/ip_literal.h"

#include <algorithm>

#include "wire/ip_address.h"

namespace pellora::net {

namespace ip = boost::asio::ip;

std::optional<ip::address> ParseIpLiteral(std::string_view text) {
  auto parsed = wire::ParseHostAddress(text);
  if (!parsed) return std::nullopt;
  if (auto v4 = parsed->IPv4(); v4 && parsed->is4) return ip::address(ip::address_v4(*v4));
  ip::address_v6::bytes_type bytes;
  std::copy(parsed->bytes.begin(), parsed->bytes.end(), bytes.begin());
  return ip::address(ip::address_v6(bytes));
}

ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::string FormatIp(const ip::address& address) { return wire::FormatIp(*wire::IpFromRaw(RawIp(address))); }

std::string RawIp(const ip::address& address) {
  auto raw = [](const auto& bytes) { return std::string(bytes.begin(), bytes.end()); };
  return address.is_v4() ? raw(address.to_v4().to_bytes()) : raw(address.to_v6().to_bytes());
}

}  // namespace pellora::net
