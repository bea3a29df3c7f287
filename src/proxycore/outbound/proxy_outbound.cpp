#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore {

asio::awaitable<std::unique_ptr<PacketConn>> ProxyOutbound::DialUdp(error_code& ec) {
  if (!udp_) {
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }
  co_return co_await OpenUdp(ec);
}

}  // namespace pellora::proxycore
