#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxycore/dns/resolver.h"
#include "proxycore/net/capture.h"
#include "proxycore/transport/deadline.h"

namespace pellora::proxycore::dns {

asio::awaitable<std::optional<std::string>> UdpExchange(asio::any_io_executor executor, asio::ip::address server,
                                                        uint16_t port, std::string query) {
  asio::ip::udp::socket socket(executor);
  error_code ec;
  socket.open(server.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (ec) co_return std::nullopt;
  Deadline deadline(executor, std::chrono::seconds(2), [&socket] {
    error_code ignored;
    socket.close(ignored);
  });
  asio::ip::udp::endpoint peer(server, port);
  error_code serr;
  co_await socket.async_send_to(asio::buffer(query), peer, net::Capture(serr));
  if (serr) co_return std::nullopt;
  std::string answer(1232, '\0');
  for (int i = 0; i < 8; ++i) {  // skip stray datagrams from other senders
    asio::ip::udp::endpoint from;
    error_code rerr;
    auto n = co_await socket.async_receive_from(asio::buffer(answer), from, net::Capture(rerr));
    if (rerr) co_return std::nullopt;
    if (from == peer) {
      answer.resize(n);
      co_return answer;
    }
  }
  co_return std::nullopt;
}

}  // namespace pellora::proxycore::dns
