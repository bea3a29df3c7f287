#pragma once

// Plain loopback TCP sockets for test servers and clients.

#include <cstdint>

namespace pellora::testing {

// A listening TCP socket on 127.0.0.1 at a port the kernel picked; -1 on
// failure. `port` receives the port.
int ListenLoopback(int backlog, uint16_t& port);

// A TCP connection to 127.0.0.1:`port` whose reads and writes give up after
// `timeout_s` seconds; -1 when the connection is refused.
int ConnectLoopback(uint16_t port, int timeout_s = 5);

}  // namespace pellora::testing
