#include "proxycore/outbound/support/loopback_servers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

namespace pellora::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

asio::awaitable<void> Serve(tcp::socket socket) {
  std::string buffer(64 * 1024, '\0');
  bool first = true;
  for (;;) {
    error_code ec;
    std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (first && std::string_view(buffer.data(), n).starts_with("GET ")) {
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kPage.size()) +
          "\r\nConnection: close\r\n\r\n" + std::string(kPage);
      co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    first = false;
    co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Wait for the client to finish before closing, so no reset races the data.
  co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Echo(udp::socket& socket) {
  std::string buffer(65536, '\0');
  std::string prefix = std::to_string(socket.local_endpoint().port()) + ":";
  for (;;) {
    error_code ec;
    udp::endpoint from;
    std::size_t n =
        co_await socket.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    std::string answer = prefix + buffer.substr(0, n);
    co_await socket.async_send_to(asio::buffer(answer), from, asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

struct LoopbackServers::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  udp::socket datagrams[2] = {udp::socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
                              udp::socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0))};
  std::thread thread;
};

LoopbackServers::LoopbackServers() : impl_(std::make_unique<Impl>()) {
  tcp_port_ = impl_->acceptor.local_endpoint().port();
  for (int i = 0; i < 2; ++i) udp_ports_[i] = impl_->datagrams[i].local_endpoint().port();
  asio::co_spawn(impl_->io, Accept(impl_->acceptor), asio::detached);
  for (auto& socket : impl_->datagrams) asio::co_spawn(impl_->io, Echo(socket), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

LoopbackServers::~LoopbackServers() {
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace pellora::testing
