/*
 * Builds the "tun" and "dns" objects that RuntimeConfig places in the final configuration. Both
 * depend on the options and endpoints alone, without network access.
 */
#include "cores/runtime_sections.h"

#include "cores/doh_resolver.h"
#include "endpoints/endpoints.h"

namespace pellora::cores {
namespace {

// The secondary resolver answers plain DNS; its port is written only when it
// is not the standard one.
std::string SecondaryResolverAddress() {
  std::string address = endpoints::SecondaryResolverIPv4();
  if (auto port = endpoints::SecondaryResolverDnsPort(); port != 53) address += ":" + std::to_string(port);
  return address;
}

}  // namespace

json::Map TunSection(const RuntimeOptions& options) {
  // The adapter name goes in unchecked; RuntimeConfig tests it before writing any text. The hijack
  // entries hand DNS queries on port 53, over UDP and TCP, to the core's own resolver.
  return json::Map{
      {"auto-detect-interface", true},
      {"auto-route", true},
      {"device", options.Adapter},
      {"dns-hijack", json::Value::array({"any:53", "tcp://any:53"})},
      {"enable", options.TUN},
      {"mtu", 1280},
      {"stack", "gvisor"},
      {"strict-route", true},
  };
}

json::Value DnsSection(bool block_ads) {
  std::string nameserver = block_ads ? endpoints::AdBlockResolverURL() : PrimaryResolverURL();
  // Names in the filter get real addresses instead of fake ones. With "respect-rules", DNS
  // connections follow the routing rules and may need the proxy, so proxy server names have their
  // own resolvers, given as plain addresses; otherwise reaching the proxy could depend on the
  // proxy itself.
  return json::Map{
      {"enable", true},
      {"enhanced-mode", "fake-ip"},
      {"fake-ip-filter", json::Value::array({"*.lan", "*.local", "+.arpa", endpoints::ServiceDnsHost()})},
      {"fake-ip-range", "198.18.0.1/16"},
      {"ipv6", false},
      {"listen", "127.0.0.1:0"},
      {"nameserver", json::Value::array({nameserver})},
      {"proxy-server-nameserver", json::Value::array({endpoints::PrimaryResolverIPv4(), SecondaryResolverAddress()})},
      {"respect-rules", true},
  };
}

}  // namespace pellora::cores
