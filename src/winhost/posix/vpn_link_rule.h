#pragma once

// The VPN-adapter rule for one Linux network link, as a pure function.

#include <string>

namespace pellora::winhost {

struct LinkInfo {
  bool up = false;    // IFF_UP and IFF_RUNNING (operationally up)
  std::string name;   // IFLA_IFNAME
  std::string alias;  // IFLA_IFALIAS, the user's description
  std::string kind;   // IFLA_INFO_KIND ("tun", "wireguard", "veth", ...)
};

bool LooksLikeVPN(const LinkInfo& link);

}  // namespace pellora::winhost
