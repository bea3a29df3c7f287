#pragma once

// "host[:port]" and "[v6][:port]", as in URLs, HTTP request targets and
// proxy addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::wire {

// Where a connection or datagram goes: a host name or an IP literal (IPv6
// without brackets), and a port.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// The host (brackets removed) and the port, `default_port` when none is
// written; nullopt for an empty host or a port outside 1..65535.
std::optional<HostPort> ParseHostPort(std::string_view text, uint16_t default_port);

}  // namespace pellora::wire
