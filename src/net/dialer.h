#pragma once

// Opens connections through something: the system's sockets, or a tunnel's
// user-space TCP/IP stack. Whatever serves connections onwards (the SOCKS5
// bridge) takes one, so it serves any of them.

#include <memory>

#include "base/context.h"
#include "net/stream.h"

namespace pellora::net {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // A stream to `to` (a name is resolved by the dialer), or null with `ec`
  // set. Ends by the time `ctx` ends.
  virtual asio::awaitable<std::unique_ptr<Stream>> DialTcp(const Context& ctx, const Target& to, error_code& ec) = 0;
  // A datagram socket connected to `to`, or null with `ec` set; the same
  // bound.
  virtual asio::awaitable<std::unique_ptr<DatagramConn>> DialUdp(const Context& ctx, const Target& to,
                                                                 error_code& ec) = 0;
};

}  // namespace pellora::net
