#include "proxycore/policy/direct.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/capture.h"
#include "net/dial.h"
#include "net/ip_literal.h"
#include "net/socket_mark.h"
#include "net/tcp_stream.h"

namespace pellora::proxycore::policy {
namespace {

class DirectPacketConn : public net::PacketConn {
 public:
  DirectPacketConn(asio::ip::udp::socket socket, net::ResolveFunction resolve)
      : socket_(std::move(socket)), resolve_(std::move(resolve)) {}

  asio::awaitable<void> SendTo(asio::const_buffer payload, const net::Target& to, error_code& ec) override {
    auto addresses = co_await net::ResolveServer(resolve_, to.host, ec);
    if (ec) co_return;
    asio::ip::udp::endpoint endpoint(addresses.front(), to.port);
    if (endpoint.address().is_v4() && socket_.local_endpoint().address().is_v6()) {
      endpoint.address(asio::ip::make_address_v6(asio::ip::v4_mapped, endpoint.address().to_v4()));
    }
    error_code err;
    co_await socket_.async_send_to(payload, endpoint, net::Capture(err));
    ec = err;
  }

  asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, net::Target& from, error_code& ec) override {
    asio::ip::udp::endpoint sender;
    error_code err;
    auto n = co_await socket_.async_receive_from(buffer, sender, net::Capture(err));
    ec = err;
    from = net::Target{net::FormatIp(net::Unmapped(sender.address())), sender.port()};
    co_return n;
  }

  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::udp::socket socket_;
  net::ResolveFunction resolve_;
};

class Direct : public outbound::Outbound {
 public:
  explicit Direct(net::ResolveFunction resolve) : resolve_(std::move(resolve)) {}

  const std::string& name() const override { return name_; }
  std::string_view type() const override { return "Direct"; }
  bool supports_udp() const override { return true; }

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    auto addresses = co_await net::ResolveServer(resolve_, target.host, ec);
    if (ec) co_return nullptr;
    auto executor = co_await asio::this_coro::executor;
    auto socket = co_await net::ConnectTcp(executor, addresses, target.port, net::kConnectTimeout, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<net::TcpStream>(std::move(socket));
  }

  asio::awaitable<std::unique_ptr<net::PacketConn>> DialUdp(error_code& ec) override {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::udp::socket socket(executor);
    socket.open(asio::ip::udp::v6(), ec);
    if (!ec) ec = net::MarkOutbound(socket);
    if (!ec) socket.set_option(asio::ip::v6_only(false), ec);
    if (!ec) socket.bind({asio::ip::address_v6::any(), 0}, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<DirectPacketConn>(std::move(socket), resolve_);
  }

 private:
  std::string name_ = "DIRECT";
  net::ResolveFunction resolve_;
};

}  // namespace

std::unique_ptr<outbound::Outbound> MakeDirect(net::ResolveFunction resolve) {
  return std::make_unique<Direct>(std::move(resolve));
}

}  // namespace pellora::proxycore::policy
