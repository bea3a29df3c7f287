#include <cstdlib>

#include "endpoints/endpoints.h"

// The local test network: every endpoint is a server that tests start on
// loopback, on ports above 1024. Names under ".localhost" resolve to loopback
// inside libcurl without the system resolver. The certificates of these
// servers come from a test CA that the tests generate; its path is in
// PELLORA_TESTNET_CA.

namespace pellora::endpoints {

std::string ServiceDomain() { return "pellora.localhost"; }
std::string ServiceBaseURL() { return "https://" + ServiceDomain() + ":8443"; }
std::string ServiceDnsHost() { return "dns." + ServiceDomain(); }

std::string PrimaryResolverIPv4() { return "127.0.0.1"; }
uint16_t PrimaryResolverHttpsPort() { return 9443; }
std::string SecondaryResolverIPv4() { return "127.0.0.1"; }
uint16_t SecondaryResolverDnsPort() { return 9053; }

std::string AdBlockResolverHost() { return "adblock.localhost"; }
std::string AdBlockResolverURL() { return "https://" + AdBlockResolverHost() + ":9443/dns-query"; }

// Addresses, not names: the check goes through a real proxy server, which
// would ask the system's resolver for a name and so leave the machine.
std::vector<std::string> ConnectivityCheckURLs() {
  return {"https://127.0.0.1:8443/generate_204", "https://127.0.0.2:8443/generate_204"};
}
std::string DelayTestURL() { return "https://127.0.0.1:8443/generate_204"; }

std::string TrustedCAFile() {
  const char* path = std::getenv("PELLORA_TESTNET_CA");
  return path ? path : "";
}

}  // namespace pellora::endpoints
