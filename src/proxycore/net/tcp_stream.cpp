#include "proxycore/net/tcp_stream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/net/capture.h"
#include "proxycore/net/deadline.h"

namespace pellora::proxycore::net {

asio::awaitable<std::size_t> TcpStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  error_code err;
  auto n = co_await socket_.async_read_some(buffer, net::Capture(err));
  ec = err;
  co_return n;
}

asio::awaitable<void> TcpStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  error_code err;
  co_await asio::async_write(socket_, buffer, net::Capture(err));
  ec = err;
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

asio::awaitable<asio::ip::tcp::socket> ConnectTcp(asio::any_io_executor executor,
                                                  const std::vector<asio::ip::address>& addresses, uint16_t port,
                                                  std::chrono::steady_clock::duration timeout, error_code& ec) {
  ec = asio::error::host_not_found;
  for (const asio::ip::address& address : addresses) {
    asio::ip::tcp::socket socket(executor);
    Deadline deadline(executor, timeout, [&socket] {
      error_code ignored;
      socket.close(ignored);
    });
    error_code err;
    co_await socket.async_connect({address, port}, net::Capture(err));
    ec = deadline.expired() ? asio::error::timed_out : err;
    if (!ec) {
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      ec = {};
      co_return socket;
    }
  }
  co_return asio::ip::tcp::socket(executor);
}

}  // namespace pellora::proxycore::net
