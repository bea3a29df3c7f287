#include "proxycore/dns/nameserver.h"

#include "wire/host_port.h"
#include "wire/ip_address.h"
#include "wire/url.h"

namespace pellora::proxycore::dns {

Result<Nameserver> ParseNameserver(std::string_view text) {
  Nameserver ns;
  if (text.starts_with("https://")) {
    if (!wire::ParseHttpUrl(text)) return Fail("unsupported nameserver");
    ns.kind = Nameserver::Kind::kHttps;
    ns.url = std::string(text);
    return ns;
  }
  if (text.starts_with("udp://")) text.remove_prefix(6);
  if (wire::ParseHostAddress(text)) {
    ns.ip = std::string(text);
    return ns;
  }
  auto host_port = wire::ParseHostPort(text, {});
  if (!host_port || !wire::ParseHostAddress(host_port->host)) return Fail("unsupported nameserver");
  ns.ip = std::move(host_port->host);
  ns.port = host_port->port;
  return ns;
}

}  // namespace pellora::proxycore::dns
