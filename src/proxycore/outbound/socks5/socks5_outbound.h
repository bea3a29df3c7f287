#pragma once

// The "socks5" outbound: CONNECT through a SOCKS5 server (optionally with
// user/password, optionally over TLS) and UDP ASSOCIATE for datagrams.

#include "proxycore/outbound/proxy_outbound.h"

namespace pellora::proxycore::outbound {

Result<std::unique_ptr<Outbound>> MakeSocks5Outbound(const json::Value& proxy, const ProxyEntry& entry,
                                                     transport::TransportDialer dialer, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
