#pragma once

// The "vless" outbound ("uuid"; no "flow"), over TCP, TLS, WebSocket or
// gRPC; UDP as one connection per destination.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeVlessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
