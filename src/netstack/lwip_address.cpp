#include "netstack/lwip_address.h"

#include <cstring>

namespace pellora::netstack {

ip_addr_t ToLwip(const asio::ip::address& address) {
  ip_addr_t result = *IP_ADDR_ANY;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    IP_SET_TYPE_VAL(result, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&result)->addr, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    IP_SET_TYPE_VAL(result, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&result)->addr, bytes.data(), bytes.size());
    ip6_addr_clear_zone(ip_2_ip6(&result));
  }
  return result;
}

asio::ip::address FromLwip(const ip_addr_t& address) {
  if (IP_IS_V4_VAL(address)) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &ip_2_ip4(&address)->addr, bytes.size());
    return asio::ip::address_v4(bytes);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), ip_2_ip6(&address)->addr, bytes.size());
  return asio::ip::address_v6(bytes);
}

}  // namespace pellora::netstack
