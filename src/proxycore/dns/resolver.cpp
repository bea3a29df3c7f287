#include "proxycore/dns/resolver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/token.h"
#include "net/dial.h"
#include "net/ip_literal.h"
#include "net/tcp_stream.h"
#include "net/udp_exchange.h"
#include "proxycore/log/log.h"
#include "proxycore/route/domain_set.h"
#include "wire/dns_message.h"
#include "wire/url.h"

namespace pellora::proxycore::dns {
namespace {

constexpr std::size_t kCacheLimit = 4096;

bool IsLocalhost(const std::string& name) { return name == "localhost" || name.ends_with(".localhost"); }

// The answer for an IP literal or a name under "localhost", which need no
// nameserver.
std::optional<AddressList> Immediate(const std::string& host) {
  if (auto literal = net::ParseIpLiteral(host)) return AddressList{*literal};
  if (IsLocalhost(host)) return AddressList{asio::ip::address_v4::loopback()};
  return std::nullopt;
}

uint16_t RandomId() {
  std::string b = RandomBytes(2);
  return static_cast<uint16_t>((static_cast<uint8_t>(b[0]) << 8) | static_cast<uint8_t>(b[1]));
}

}  // namespace

Resolver::Resolver(asio::any_io_executor executor, std::vector<Nameserver> nameservers,
                   std::vector<Nameserver> server_nameservers, bool ipv6, std::string extra_ca_file)
    : executor_(std::move(executor)),
      nameservers_(std::move(nameservers)),
      server_nameservers_(std::move(server_nameservers)),
      ipv6_(ipv6),
      extra_ca_file_(std::move(extra_ca_file)) {
  direct_dial_ = [this](net::Target t, error_code& ec) { return DialDirect(std::move(t), ec); };
  // Only plain-DNS servers bootstrap: a DNS-over-HTTPS server named by a
  // host name would need that very dial to find its own address.
  for (const auto* list : {&server_nameservers_, &nameservers_}) {
    for (const Nameserver& ns : *list) {
      if (ns.kind == Nameserver::Kind::kUdp) bootstrap_.push_back(ns);
    }
  }
  for (const Nameserver& ns : nameservers_) {
    if (ns.kind == Nameserver::Kind::kHttps) nameserver_hosts_.insert(wire::ParseHttpUrl(ns.url)->host);
  }
}

asio::awaitable<std::unique_ptr<net::Stream>> Resolver::DialDirect(net::Target target, error_code& ec) {
  AddressList addresses = co_await Lookup(bootstrap_, direct_dial_, target.host, ec);
  if (ec) co_return nullptr;
  auto socket = co_await net::ConnectTcp(executor_, addresses, target.port, std::chrono::seconds(5), ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<net::TcpStream>(std::move(socket));
}

asio::awaitable<AddressList> Resolver::Resolve(std::string host, error_code& ec) {
  if (auto known = Immediate(route::NormalizeDomain(host))) {
    ec = {};
    co_return *known;
  }
  auto lookup = nameserver_hosts_.contains(host) ? LookupServer(std::move(host), ec) : LookupName(std::move(host), ec);
  co_return co_await asio::co_spawn(executor_, std::move(lookup), asio::use_awaitable);
}

asio::awaitable<AddressList> Resolver::ResolveServer(std::string host, error_code& ec) {
  if (auto known = Immediate(route::NormalizeDomain(host))) {
    ec = {};
    co_return *known;
  }
  auto lookup = LookupServer(std::move(host), ec);
  co_return co_await asio::co_spawn(executor_, std::move(lookup), asio::use_awaitable);
}

asio::awaitable<AddressList> Resolver::LookupName(std::string host, error_code& ec) {
  co_return co_await Lookup(nameservers_, nameserver_dial_ ? nameserver_dial_ : direct_dial_, host, ec);
}

asio::awaitable<AddressList> Resolver::LookupServer(std::string host, error_code& ec) {
  co_return co_await Lookup(server_nameservers_.empty() ? nameservers_ : server_nameservers_, direct_dial_, host, ec);
}

asio::awaitable<AddressList> Resolver::Lookup(const std::vector<Nameserver>& servers, const fetch::DialFunction& dial,
                                              const std::string& raw_host, error_code& ec) {
  ec = {};
  std::string host = route::NormalizeDomain(raw_host);
  if (auto known = Immediate(host)) co_return *known;
  auto now = std::chrono::steady_clock::now();
  if (auto it = cache_.find(host); it != cache_.end() && it->second.expires > now) co_return it->second.addresses;
  for (const Nameserver& server : servers) {
    uint32_t ttl = 0, ttl6 = 0;
    auto addresses = co_await Ask(server, dial, host, wire::kTypeA, ttl);
    if (addresses && ipv6_) {
      auto more = co_await Ask(server, dial, host, wire::kTypeAAAA, ttl6);
      if (more) addresses->insert(addresses->end(), more->begin(), more->end());
    }
    if (!addresses) continue;
    if (addresses->empty()) break;  // the name has no address: asking others would not help
    if (cache_.size() >= kCacheLimit) cache_.clear();
    ttl = std::clamp<uint32_t>(ttl, 10, 3600);
    cache_[host] = Cached{*addresses, now + std::chrono::seconds(ttl)};
    co_return *addresses;
  }
  log::Debug("dns: no address for " + host);
  ec = asio::error::host_not_found;
  co_return AddressList{};
}

asio::awaitable<std::optional<AddressList>> Resolver::Ask(const Nameserver& server, const fetch::DialFunction& dial,
                                                          const std::string& host, uint16_t type, uint32_t& ttl) {
  uint16_t id = server.kind == Nameserver::Kind::kHttps ? 0 : RandomId();
  auto query = wire::BuildQuery(id, host, type);
  if (!query) co_return std::nullopt;
  std::optional<std::string> reply;
  if (server.kind == Nameserver::Kind::kHttps) {
    fetch::Request request{.method = "POST",
                           .url = server.url,
                           .content_type = "application/dns-message",
                           .accept = "application/dns-message",
                           .body = *query,
                           .max_body = 65535,
                           .timeout = std::chrono::seconds(5)};
    auto response = co_await fetch::Fetch(executor_, dial, std::move(request), extra_ca_file_);
    if (response && response->status == 200) reply = std::move(response->body);
  } else {
    if (auto address = net::ParseIpLiteral(server.ip)) {
      net::UdpRequest exchange{.peer = {*address, server.port}, .payload = *query};  // not a temporary (g++ 12)
      reply = co_await net::UdpExchange(std::move(exchange));
    }
  }
  if (!reply) co_return std::nullopt;
  auto answer = wire::ParseAnswer(*reply, id);
  if (!answer || (answer->rcode != 0 && answer->rcode != 3)) co_return std::nullopt;
  ttl = answer->ttl;
  AddressList out;
  for (const std::string& a : answer->addresses) {
    if (auto address = net::ParseIpLiteral(a)) out.push_back(*address);
  }
  co_return out;
}

}  // namespace pellora::proxycore::dns
