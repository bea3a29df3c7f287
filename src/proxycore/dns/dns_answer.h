#pragma once

// The core's answer to one DNS query, whoever asked (the DNS listener, a
// query caught on the TUN adapter). A-queries for names outside the fake-ip
// filter are answered from the fake-ip pool (in fake-ip mode); others are
// resolved with the core's resolver. Other query types get an empty answer,
// so clients fall back to IPv4.

#include <optional>
#include <string>

#include "proxycore/dns/fake_ip_pool.h"
#include "proxycore/dns/resolver.h"

namespace pellora::proxycore::dns {

// The reply to `query`; nullopt when it is not a query we can read. `pool`
// may be null (no fake-ip). Any thread may call it.
asio::awaitable<std::optional<std::string>> AnswerQuery(std::string query, FakeIpPool* pool, Resolver& resolver);

}  // namespace pellora::proxycore::dns
