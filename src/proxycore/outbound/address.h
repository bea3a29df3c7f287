#pragma once

// Destination addresses in the two layouts the proxy protocols use. Pure:
// no I/O.
//
//   SOCKS form (SOCKS5, Shadowsocks, Trojan): ATYP(1) ADDR PORT(2, big endian)
//     ATYP 1 = IPv4 (4 bytes), 3 = name (length byte + name), 4 = IPv6 (16)
//   V2Ray form (VLESS, VMess): PORT(2) ATYP(1) ADDR
//     ATYP 1 = IPv4, 2 = name (length byte + name), 3 = IPv6

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore {

// Appends `target` in SOCKS form. False when the name is empty or longer
// than 255 bytes (nothing is appended then).
bool AppendSocksAddress(const net::Target& target, std::string& out);
// Appends `target` in V2Ray form; same failure rule.
bool AppendV2RayAddress(const net::Target& target, std::string& out);

// Parses a SOCKS-form address at the start of `bytes`; `size` receives the
// number of bytes it took. nullopt when truncated or of an unknown type.
std::optional<net::Target> ParseSocksAddress(std::string_view bytes, std::size_t& size);

}  // namespace pellora::proxycore

namespace pellora::proxycore {

// The whole size of a SOCKS-form address (type, address and port) from its
// first two bytes; nullopt for an unknown type or an empty name.
std::optional<std::size_t> SocksAddressSize(uint8_t type, uint8_t second);

}  // namespace pellora::proxycore
