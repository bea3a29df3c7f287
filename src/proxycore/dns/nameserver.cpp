#include "proxycore/dns/nameserver.h"

#include "proxycore/config/config.h"
#include "proxycore/fetch/http_fetch.h"
#include "proxycore/route/cidr.h"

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
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  if (route::ParseIp(text, v6, bytes)) {
    ns.ip = std::string(text);
    return ns;
  }
  if (!config::SplitHostPort(text, ns.ip, ns.port) || ns.port == 0 || !route::ParseIp(ns.ip, v6, bytes)) {
    return Fail("unsupported nameserver");
  }
  return ns;
}

}  // namespace pellora::proxycore::dns
