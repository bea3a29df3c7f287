#include "endpoints/endpoints.h"

namespace pellora::endpoints {

std::string ServiceDomain() { return "pelloravpn.net"; }
std::string ServiceBaseURL() { return "https://" + ServiceDomain(); }
std::string ServiceDnsHost() { return "dns." + ServiceDomain(); }

std::string PrimaryResolverIPv4() { return "1.1.1.1"; }  // Cloudflare
uint16_t PrimaryResolverHttpsPort() { return 443; }
std::string SecondaryResolverIPv4() { return "77.88.8.8"; }  // Yandex
uint16_t SecondaryResolverDnsPort() { return 53; }

std::string AdBlockResolverHost() { return "dns.adguard-dns.com"; }
std::string AdBlockResolverURL() { return "https://" + AdBlockResolverHost() + "/dns-query"; }

std::vector<std::string> ConnectivityCheckURLs() {
  return {"https://www.google.com/generate_204", "https://cp.cloudflare.com/generate_204"};
}
std::string DelayTestURL() { return "https://www.gstatic.com/generate_204"; }

std::string TrustedCAFile() { return ""; }

}  // namespace pellora::endpoints
