#pragma once

// What the router knows of one connection or datagram flow.

#include <cstdint>
#include <string>

#include "wire/host_port.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::route {

struct Metadata {
  std::string network = "tcp";  // "tcp" or "udp"
  std::string type;             // inbound kind: "HTTP", "HTTPS" (CONNECT), "Socks5"
  std::string source_ip;
  uint16_t source_port = 0;
  std::string inbound_ip;  // the core's listening side of the client socket
  uint16_t inbound_port = 0;
  std::string host;            // destination name; empty when given as an IP
  std::string destination_ip;  // destination IP literal, when known
  uint16_t destination_port = 0;
  std::string process;  // executable name, when looked up
};

// Sets where the connection goes: an IP literal as the destination address,
// anything else as the name.
inline void SetDestination(Metadata& m, const wire::HostPort& target) {
  (wire::ParseHostAddress(target.host) ? m.destination_ip : m.host) = target.host;
  m.destination_port = target.port;
}

// The host to dial: the name when there is one, else the IP.
inline const std::string& DialHost(const Metadata& m) { return m.host.empty() ? m.destination_ip : m.host; }

}  // namespace pellora::proxycore::route
