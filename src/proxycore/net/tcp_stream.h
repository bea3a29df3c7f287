#pragma once

// A Stream over a plain TCP socket: the client side of the mixed port and
// the DIRECT outbound.

#include <boost/asio/ip/tcp.hpp>

#include "proxycore/stream.h"

namespace pellora::proxycore::net {

class TcpStream : public Stream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override;

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// Connects to the first address of `addresses` that answers within
// `timeout` each.
asio::awaitable<asio::ip::tcp::socket> ConnectTcp(asio::any_io_executor executor,
                                                  const std::vector<asio::ip::address>& addresses, uint16_t port,
                                                  std::chrono::steady_clock::duration timeout, error_code& ec);

}  // namespace pellora::proxycore::net
