#include "proxycore/transport/dial_udp.h"

#include "proxycore/transport/dial_tcp.h"

namespace pellora::proxycore {

asio::awaitable<asio::ip::udp::socket> DialUdpSocket(const OutboundDeps& deps, const std::string& host, uint16_t port,
                                                     error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto addresses = co_await ResolveServer(deps, host, ec);
  if (ec) co_return asio::ip::udp::socket(executor);
  co_return ConnectUdpSocket(executor, {addresses.front(), port}, ec);
}

asio::ip::udp::socket ConnectUdpSocket(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& peer,
                                       error_code& ec) {
  asio::ip::udp::socket socket(executor);
  socket.open(peer.protocol(), ec);
  if (!ec) socket.connect(peer, ec);
  return socket;
}

}  // namespace pellora::proxycore
