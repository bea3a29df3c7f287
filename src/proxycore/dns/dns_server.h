#pragma once

// The DNS listener on "dns.listen" (UDP), answering as dns_answer.h says.

#include <boost/asio/ip/udp.hpp>

#include "proxycore/dns/fake_ip_pool.h"
#include "proxycore/dns/resolver.h"

namespace pellora::proxycore::dns {

// Runs until the socket is closed. `pool` may be null (no fake-ip). Both
// must outlive the socket.
asio::awaitable<void> ServeDns(asio::ip::udp::socket& socket, FakeIpPool* pool, Resolver& resolver);

}  // namespace pellora::proxycore::dns
