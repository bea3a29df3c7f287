#include "proxycore/tun/dns_hijack.h"

#include "net/ip_literal.h"
#include "wire/host_port.h"

namespace pellora::proxycore::tun {

Result<DnsHijack> DnsHijack::Parse(const std::vector<std::string>& entries) {
  DnsHijack hijack;
  for (const std::string& text : entries) {
    std::string_view rest = text;
    Entry entry;
    if (rest.starts_with("tcp://")) {
      entry.tcp = true;
      rest.remove_prefix(6);
    } else if (rest.starts_with("udp://")) {
      rest.remove_prefix(6);
    }
    const auto target = wire::ParseHostPort(rest, {});
    if (target && target->host != "any") entry.address = net::ParseIpLiteral(target->host);
    if (!target || (target->host != "any" && !entry.address)) return Fail("invalid dns-hijack entry: " + text);
    entry.port = target->port;
    hijack.entries_.push_back(entry);
  }
  return hijack;
}

bool DnsHijack::Matches(bool tcp, const asio::ip::address& address, uint16_t port) const {
  for (const Entry& entry : entries_) {
    if (entry.tcp == tcp && entry.port == port && (!entry.address || *entry.address == net::Unmapped(address))) {
      return true;
    }
  }
  return false;
}

}  // namespace pellora::proxycore::tun
