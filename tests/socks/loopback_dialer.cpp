#include "socks/loopback_dialer.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/capture.h"
#include "net/context_watch.h"
#include "net/dial.h"
#include "net/ip_literal.h"
#include "net/tcp_stream.h"

namespace pellora::testing {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// An IP literal, or "localhost"; host_not_found for any other name.
std::optional<asio::ip::address> Address(const std::string& host, error_code& ec) {
  auto address = host == "localhost" ? asio::ip::address(asio::ip::address_v4::loopback()) : net::ParseIpLiteral(host);
  if (!address) ec = asio::error::host_not_found;
  return address;
}

class UdpConn final : public net::DatagramConn {
 public:
  explicit UdpConn(udp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<void> Send(asio::const_buffer payload, error_code& ec) override {
    co_await socket_.async_send(payload, net::Capture(ec));
  }
  asio::awaitable<std::size_t> Receive(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await socket_.async_receive(buffer, net::Capture(ec));
  }
  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  udp::socket socket_;
};

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> LoopbackDialer::DialTcp(const Context& ctx, const net::Target& to,
                                                                      error_code& ec) {
  auto address = Address(to.host, ec);
  if (!address) co_return nullptr;
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  {
    net::ContextWatch bound(executor, ctx, [&socket] {
      error_code ignored;
      socket.close(ignored);
    });
    co_await socket.async_connect(tcp::endpoint(*address, to.port), net::Capture(ec));
  }
  if (ec) co_return nullptr;
  co_return std::make_unique<net::TcpStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<net::DatagramConn>> LoopbackDialer::DialUdp(const Context&, const net::Target& to,
                                                                            error_code& ec) {
  auto address = Address(to.host, ec);
  if (!address) co_return nullptr;
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket = net::ConnectUdpSocket(executor, {*address, to.port}, ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<UdpConn>(std::move(socket));
}

}  // namespace pellora::testing
