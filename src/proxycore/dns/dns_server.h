#pragma once

// The DNS listener on "dns.listen" (UDP). A-queries for names outside the
// fake-ip filter are answered from the fake-ip pool (in fake-ip mode);
// others are resolved with the core's resolver. Other query types get an
// empty answer, so clients fall back to IPv4.

#include <boost/asio/ip/udp.hpp>

#include "proxycore/dns/fake_ip_pool.h"
#include "proxycore/dns/resolver.h"

namespace pellora::proxycore::dns {

// Runs until the socket is closed. `pool` may be null (no fake-ip). Both
// must outlive the socket.
asio::awaitable<void> ServeDns(asio::ip::udp::socket& socket, FakeIpPool* pool, Resolver& resolver);

}  // namespace pellora::proxycore::dns
