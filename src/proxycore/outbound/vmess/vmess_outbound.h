#pragma once

// The "vmess" outbound ("uuid", "cipher" auto / aes-128-gcm /
// chacha20-poly1305, AEAD header), over TCP, TLS, WebSocket or gRPC; UDP as
// one connection per destination.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeVmessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
