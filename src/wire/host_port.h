#pragma once

// "host[:port]" and "[v6][:port]", as in URLs, HTTP request targets, proxy
// addresses and listen addresses.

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

// What ParseHostPort accepts besides a host and a port in 1..65535.
struct HostPortRules {
  // The port when the text names none; without a default the port must be
  // written. A default of 0 tells an absent port from a written one.
  std::optional<uint16_t> default_port;
  // A listen address: the host may be empty (the listener's own default)
  // and the port 0.
  bool listen = false;
};

// The host (brackets removed) and the port, which follows the last colon
// outside brackets. nullopt when `rules` refuse the host or the port, the
// port is not decimal digits or above 65535, or it is missing without a
// default. The host's characters are not checked.
std::optional<HostPort> ParseHostPort(std::string_view text, const HostPortRules& rules);

// "host:port", with an IPv6 host in brackets.
std::string FormatHostPort(const HostPort& target);

}  // namespace pellora::wire
