#pragma once

// A Dialer over the system's own sockets, for loopback destinations: an IP
// literal or "localhost". Bounded by the context like the tunnel's dialer.

#include "net/dialer.h"

namespace pellora::testing {

class LoopbackDialer final : public net::Dialer {
 public:
  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const Context& ctx, const net::Target& to,
                                                        error_code& ec) override;
  asio::awaitable<std::unique_ptr<net::DatagramConn>> DialUdp(const Context& ctx, const net::Target& to,
                                                              error_code& ec) override;
};

}  // namespace pellora::testing
