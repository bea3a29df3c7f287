#pragma once

// Plain loopback sockets for test servers and clients.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::testing {

// A listening TCP socket on 127.0.0.1 at a port the kernel picked; -1 on
// failure. `port` receives the port.
int ListenLoopback(int backlog, uint16_t& port);

// A TCP connection to 127.0.0.1:`port` whose reads and writes give up after
// `timeout_s` seconds; -1 when the connection is refused.
int ConnectLoopback(uint16_t port, int timeout_s = 5);

// Sends `datagram` from a new UDP socket to 127.0.0.1:`port` and returns the
// first datagram that comes back within `timeout_s` seconds; empty when none.
std::string ExchangeDatagram(uint16_t port, std::string_view datagram, int timeout_s = 5);

}  // namespace pellora::testing
