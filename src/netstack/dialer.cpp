#include "netstack/dialer.h"

#include "net/dial.h"
#include "net/ip_literal.h"
#include "netstack/dns_resolver.h"
#include "netstack/tcp_stream.h"
#include "netstack/udp_conn.h"

namespace pellora::netstack {

asio::awaitable<std::vector<asio::ip::address>> StackDialer::Addresses(const Context& ctx, const std::string& host,
                                                                       error_code& ec) {
  ec = {};
  if (auto literal = net::ParseIpLiteral(host)) co_return std::vector<asio::ip::address>{*literal};
  co_return co_await Resolve(stack_, ctx, host, ec);
}

asio::awaitable<std::unique_ptr<net::Stream>> StackDialer::DialTcp(const Context& ctx, const net::Target& to,
                                                                   error_code& ec) {
  const auto addresses = co_await Addresses(ctx, to.host, ec);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool last = i + 1 == addresses.size();
    const Context attempt = last ? ctx : ctx.WithTimeout(net::kConnectTimeout);
    const asio::ip::tcp::endpoint endpoint(addresses[i], to.port);
    auto stream = co_await TcpStream::Connect(stack_, attempt, endpoint, ec);
    if (stream) co_return stream;
    if (ctx.Done()) break;
  }
  co_return nullptr;
}

asio::awaitable<std::unique_ptr<net::DatagramConn>> StackDialer::DialUdp(const Context& ctx, const net::Target& to,
                                                                         error_code& ec) {
  const auto addresses = co_await Addresses(ctx, to.host, ec);
  if (ec) co_return nullptr;
  const asio::ip::udp::endpoint endpoint(addresses.front(), to.port);
  co_return UdpConn::Open(stack_, endpoint, ec);
}

}  // namespace pellora::netstack
