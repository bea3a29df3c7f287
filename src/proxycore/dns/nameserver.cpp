#include "proxycore/dns/nameserver.h"

#include "proxycore/config/config.h"
#include "proxycore/fetch/http_fetch.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::dns {

Result<Nameserver> ParseNameserver(std::string_view text) {
  Nameserver ns;
  if (text.starts_with("https://")) {
    if (!fetch::ParseUrl(text)) return Fail("unsupported nameserver");
    ns.kind = Nameserver::Kind::kHttps;
    ns.url = std::string(text);
    return ns;
  }
  if (text.starts_with("udp://")) text.remove_prefix(6);
  if (wire::ParseHostAddress(text)) {
    ns.ip = std::string(text);
    return ns;
  }
  if (!config::SplitHostPort(text, ns.ip, ns.port) || ns.port == 0 || !wire::ParseHostAddress(ns.ip)) {
    return Fail("unsupported nameserver");
  }
  return ns;
}

}  // namespace pellora::proxycore::dns
