#pragma once

// The "ss" outbound: Shadowsocks AEAD ("cipher", "password") over TCP, and
// over UDP when "udp" is true.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeShadowsocksOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                          transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
