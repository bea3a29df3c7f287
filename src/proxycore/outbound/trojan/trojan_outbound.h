#pragma once

// The "trojan" outbound ("password"), over TLS, WebSocket or gRPC as the
// entry says; UDP rides in frames on its own connection.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeTrojanOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                     transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
