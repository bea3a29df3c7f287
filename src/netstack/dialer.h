#pragma once

// The network handle of a stack: TCP and UDP connections through the
// tunnel, to an IP literal or to a name that the stack resolves with its
// own DNS servers (dns_resolver.h). This is the dial function the SOCKS5
// bridge forwards through.
//
// Any number of coroutines may dial at once, all on the stack's executor;
// calls from another thread are not supported (stack.h). The dialer must
// not outlive its stack; the connections it made may, and then fail.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "net/dialer.h"

namespace pellora::netstack {

class Stack;

class StackDialer final : public net::Dialer {
 public:
  explicit StackDialer(Stack& stack) : stack_(stack) {}

  // Tries the destination's addresses in order (each but the last for at
  // most net::kConnectTimeout) until one accepts. Errors as
  // TcpStream::Connect and Resolve give them.
  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const Context& ctx, const net::Target& to,
                                                        error_code& ec) override;
  // A UDP socket connected to the destination's first address.
  asio::awaitable<std::unique_ptr<net::DatagramConn>> DialUdp(const Context& ctx, const net::Target& to,
                                                              error_code& ec) override;

 private:
  asio::awaitable<std::vector<asio::ip::address>> Addresses(const Context& ctx, const std::string& host,
                                                            error_code& ec);

  Stack& stack_;
};

}  // namespace pellora::netstack
