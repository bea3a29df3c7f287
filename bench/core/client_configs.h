#pragma once

// The configurations of the two clients the benchmark compares: pellora-core
// and v2ray, each with one SOCKS5 inbound on loopback and one outbound to the
// same server. The outbound is described once, as pellora-core's "proxies"
// entry; v2ray's outbound is derived from it.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace pellora::bench {

// The controller secret of CoreConfig.
inline constexpr const char* kCoreSecret = "0123456789abcdef0123456789abcdef";

// `entry`: a "proxies" entry, or null for the direct outbound.
std::string CoreConfig(uint16_t mixed, uint16_t controller, const json::Value& entry);

// `entry` as for CoreConfig; `ca_file` verifies the server's certificate when
// the entry uses TLS. With an `http` port, v2ray also has an HTTP proxy
// inbound there, as pellora-core's mixed port speaks both.
std::string V2RayConfig(uint16_t socks, const json::Value& entry, const std::string& ca_file, uint16_t http = 0);

}  // namespace pellora::bench
