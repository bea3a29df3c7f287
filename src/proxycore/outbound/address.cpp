#include "proxycore/outbound/address.h"

#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

// The V2Ray form holds what the SOCKS form holds, the port first and the
// types numbered 1, 2, 3 instead of 1, 3, 4; it is written from the SOCKS
// form so that both read a host as an IP address or a name by one rule.
bool AppendV2RayAddress(const net::Target& target, std::string& out) {
  std::string socks;
  if (!wire::AppendSocksAddress(target, socks)) return false;
  const std::size_t port_at = socks.size() - 2;
  out.append(socks, port_at, 2);
  constexpr char kV2RayType[] = {0, 1, 0, 2, 3};  // by SOCKS type: 1 IPv4, 3 name, 4 IPv6
  out.push_back(kV2RayType[static_cast<uint8_t>(socks[0])]);
  out.append(socks, 1, port_at - 1);
  return true;
}

}  // namespace pellora::proxycore::outbound
