#pragma once

// The kernel's side of the TUN adapter: its IPv4 address and prefix (which
// route the prefix into the device), its MTU, and the link brought up.

#include <string>

#include "base/error.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::tun {

Result<> ConfigureInterface(const std::string& name, int mtu, const wire::IpPrefix& address);

}  // namespace pellora::proxycore::tun
