#pragma once

// The "vless" outbound ("uuid", "flow" empty or "xtls-rprx-vision"), over
// TCP, TLS, REALITY, WebSocket or gRPC; UDP as one connection per
// destination. The vision flow needs TLS or REALITY over TCP and carries no
// UDP.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeVlessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
