#pragma once

// A proxy outbound whose UDP connections each carry one destination's
// datagrams (VLESS, VMess): its UDP relay opens one flow per destination.

#include <memory>

#include "proxycore/outbound/flow_packet_conn.h"
#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

class FlowOutbound : public ProxyOutbound {
 public:
  using ProxyOutbound::ProxyOutbound;

 protected:
  // Opens a connection to the server carrying datagrams to `to`.
  virtual asio::awaitable<std::unique_ptr<DatagramFlow>> OpenFlow(net::Target to, error_code& ec) = 0;

  // The relay's flows call back into this outbound, which lives as long as
  // the configuration that made it.
  asio::awaitable<std::unique_ptr<net::PacketConn>> OpenUdp(error_code& ec) final {
    ec = {};
    auto executor = co_await asio::this_coro::executor;
    co_return MakeFlowPacketConn(executor,
                                 [this](const net::Target& to, error_code& flow_ec) { return OpenFlow(to, flow_ec); });
  }
};

}  // namespace pellora::proxycore::outbound
