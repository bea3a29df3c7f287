#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

asio::awaitable<std::unique_ptr<net::PacketConn>> ProxyOutbound::DialUdp(error_code& ec) {
  if (!udp_) {
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }
  co_return co_await OpenUdp(ec);
}

asio::awaitable<std::unique_ptr<net::Stream>> ProxyOutbound::DialServerWith(const std::optional<std::string>& header,
                                                                            error_code& ec) const {
  if (!header) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto stream = co_await DialServer(ec);
  if (ec) co_return nullptr;
  co_await stream->WriteAll(asio::buffer(*header), ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace pellora::proxycore::outbound
