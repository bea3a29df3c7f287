#pragma once

// One entry of "nameserver" or "proxy-server-nameserver":
//   "https://host[:port]/path"  DNS over HTTPS (RFC 8484)
//   "udp://ip[:port]", "ip[:port]", "ip"  plain DNS over UDP (port 53)

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora::proxycore::dns {

struct Nameserver {
  enum class Kind { kHttps, kUdp } kind = Kind::kUdp;
  std::string url;  // for kHttps
  std::string ip;   // for kUdp
  uint16_t port = 53;
};

// Fails with "unsupported nameserver" for any other form.
Result<Nameserver> ParseNameserver(std::string_view text);

}  // namespace pellora::proxycore::dns
