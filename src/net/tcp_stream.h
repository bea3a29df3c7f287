#pragma once

// The plain TCP layer: a Stream that owns a connected socket (the client side
// of the mixed port, DIRECT, and the bottom of every proxy connection).

#include <boost/asio/ip/tcp.hpp>

#include "net/stream.h"

namespace pellora::net {

class TcpStream final : public Stream {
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

}  // namespace pellora::net
