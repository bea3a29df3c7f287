#include "net/tcp_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace pellora::net {

asio::awaitable<std::size_t> TcpStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  std::size_t n = co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? 0 : n;
}

asio::awaitable<void> TcpStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  co_await asio::async_write(socket_, buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TcpStream::ShutdownWrite(error_code& ec) {
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return;
}

void TcpStream::Close() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace pellora::net
