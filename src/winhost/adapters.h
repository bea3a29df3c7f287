#pragma once

// Another VPN on this machine: the program refuses to start TUN mode while a
// network adapter of another VPN is up.

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kAdapterInspectionFailed = "adapter inspection failed";

// True when an adapter that is up looks like a VPN adapter: its name or
// description (on Linux: name, alias and link kind), in lower case, contains
// one of "vpn", "wintun", "wireguard", "amnezia", "clash", "mihomo",
// "tun adapter", "tap-windows"; on Linux also a link of kind tun, wireguard
// or ppp. The program's own adapters are not excepted. Errors: the system
// error of the query, or "adapter inspection failed" when its answer does not
// fit; callers treat an error as a positive answer.
Result<bool> OtherVPNActive();

// Whether the system can give the proxy core a TUN adapter (on Linux:
// /dev/net/tun opens for reading and writing).
bool TunDeviceAvailable();

}  // namespace pellora::winhost
