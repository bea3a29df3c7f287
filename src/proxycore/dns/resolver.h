#pragma once

// The core's resolver. Names of connections that go DIRECT (and of IP-CIDR
// rules without no-resolve) are asked of "nameserver"; the proxies' own
// server names, and the host names of DNS-over-HTTPS nameservers, of
// "proxy-server-nameserver". With "respect-rules" the nameserver's own
// connections are dialled through the rules (set by SetNameserverDial);
// otherwise directly. Names under "localhost" are loopback. Answers are
// cached for their TTL (at least 10 s, at most 1 h).
//
// The resolver's cache and sockets belong to its own executor (the core's
// main thread). Resolve and ResolveServer may be called from any thread:
// a lookup runs on that executor and the answer comes back to the caller's.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "proxycore/dns/nameserver.h"
#include "proxycore/fetch/http_fetch.h"

namespace pellora::proxycore::dns {

using AddressList = std::vector<asio::ip::address>;

class Resolver {
 public:
  Resolver(asio::any_io_executor executor, std::vector<Nameserver> nameservers,
           std::vector<Nameserver> server_nameservers, bool ipv6, std::string extra_ca_file);

  void SetNameserverDial(fetch::DialFunction dial) { nameserver_dial_ = std::move(dial); }

  asio::awaitable<AddressList> Resolve(std::string host, error_code& ec);
  asio::awaitable<AddressList> ResolveServer(std::string host, error_code& ec);

 private:
  struct Cached {
    AddressList addresses;
    std::chrono::steady_clock::time_point expires;
  };
  // These run on executor_.
  asio::awaitable<AddressList> LookupName(std::string host, error_code& ec);
  asio::awaitable<AddressList> LookupServer(std::string host, error_code& ec);
  asio::awaitable<AddressList> Lookup(const std::vector<Nameserver>& servers, const fetch::DialFunction& dial,
                                      const std::string& host, error_code& ec);
  asio::awaitable<std::optional<AddressList>> Ask(const Nameserver& server, const fetch::DialFunction& dial,
                                                  const std::string& host, uint16_t type, uint32_t& ttl);
  asio::awaitable<std::unique_ptr<net::Stream>> DialDirect(net::Target target, error_code& ec);

  asio::any_io_executor executor_;
  std::vector<Nameserver> nameservers_;
  std::vector<Nameserver> server_nameservers_;
  std::vector<Nameserver> bootstrap_;       // the plain-DNS servers of both lists
  std::set<std::string> nameserver_hosts_;  // host names of the DNS-over-HTTPS nameservers
  bool ipv6_;
  std::string extra_ca_file_;
  fetch::DialFunction nameserver_dial_;
  fetch::DialFunction direct_dial_;
  std::map<std::string, Cached> cache_;
};

}  // namespace pellora::proxycore::dns
