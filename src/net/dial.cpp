#include "net/dial.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/deadline.h"
#include "net/ip_literal.h"
#include "net/socket_mark.h"

namespace pellora::net {

asio::awaitable<std::vector<asio::ip::address>> ResolveServer(const ResolveFunction& resolve, const std::string& host,
                                                              error_code& ec) {
  ec = {};
  if (auto literal = ParseIpLiteral(host)) co_return std::vector<asio::ip::address>{*literal};
  if (!resolve) {
    ec = asio::error::host_not_found;
    co_return std::vector<asio::ip::address>{};
  }
  auto addresses = co_await resolve(host, ec);
  if (!ec && addresses.empty()) ec = asio::error::host_not_found;
  co_return addresses;
}

asio::awaitable<asio::ip::tcp::socket> ConnectTcp(asio::any_io_executor executor,
                                                  const std::vector<asio::ip::address>& addresses, uint16_t port,
                                                  std::chrono::steady_clock::duration timeout, error_code& ec) {
  ec = asio::error::host_not_found;
  for (const auto& address : addresses) {
    asio::ip::tcp::socket socket(executor);
    socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
    if (!ec) ec = MarkOutbound(socket);
    if (ec) continue;
    Deadline deadline(executor, timeout, [&socket] {
      error_code ignored;
      socket.close(ignored);
    });
    co_await socket.async_connect({address, port}, asio::redirect_error(asio::use_awaitable, ec));
    deadline.Disarm();
    if (deadline.expired()) ec = asio::error::timed_out;
    if (!ec) {
      error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      co_return socket;
    }
  }
  co_return asio::ip::tcp::socket(executor);
}

asio::awaitable<asio::ip::tcp::socket> DialTcpSocket(const ResolveFunction& resolve, const std::string& host,
                                                     uint16_t port, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto addresses = co_await ResolveServer(resolve, host, ec);
  if (ec) co_return asio::ip::tcp::socket(executor);
  co_return co_await ConnectTcp(executor, addresses, port, kConnectTimeout, ec);
}

asio::awaitable<asio::ip::udp::socket> DialUdpSocket(const ResolveFunction& resolve, const std::string& host,
                                                     uint16_t port, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto addresses = co_await ResolveServer(resolve, host, ec);
  if (ec) co_return asio::ip::udp::socket(executor);
  co_return ConnectUdpSocket(executor, {addresses.front(), port}, ec);
}

asio::ip::udp::socket ConnectUdpSocket(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& peer,
                                       error_code& ec) {
  asio::ip::udp::socket socket(executor);
  socket.open(peer.protocol(), ec);
  if (!ec) ec = MarkOutbound(socket);
  if (!ec) socket.connect(peer, ec);
  return socket;
}

}  // namespace pellora::net
