#pragma once

// Destination addresses in the V2Ray layout (VLESS, VMess). Pure: no I/O.
//
//   PORT(2, big endian) ATYP(1) ADDR
//     ATYP 1 = IPv4 (4 bytes), 2 = name (length byte + name), 3 = IPv6 (16)
//
// The SOCKS layout (SOCKS5, Shadowsocks, Trojan) is in wire/socks5.h.

#include <string>

#include "net/stream.h"

namespace pellora::proxycore::outbound {

// Appends `target` in V2Ray form. False when the host is a name that is
// empty or longer than 255 bytes (nothing is appended then).
bool AppendV2RayAddress(const net::Target& target, std::string& out);

}  // namespace pellora::proxycore::outbound
