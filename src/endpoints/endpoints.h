#pragma once

// Every outside address and digest the programs use, in one place. Two units
// implement this header: shipped.cpp with the real values, linked into the
// programs we ship, and testnet.cpp, linked into tests and the demo, which
// points everything at servers the tests start on loopback. The shipped
// build has no run-time override.

#include <cstdint>
#include <string>
#include <vector>

namespace pellora::endpoints {

// The service's domain and the API base address: "https://" + host[:port].
std::string ServiceDomain();
std::string ServiceBaseURL();
// The service's DNS host: "dns." + ServiceDomain().
std::string ServiceDnsHost();

// The primary public resolver (DNS-over-HTTPS JSON API at /dns-query) and the
// secondary one (plain DNS over UDP), each named by its IPv4 address.
std::string PrimaryResolverIPv4();
uint16_t PrimaryResolverHttpsPort();
std::string SecondaryResolverIPv4();
uint16_t SecondaryResolverDnsPort();

// The ad-blocking DNS-over-HTTPS resolver: its host name, and its address
// ("https://" + host[:port] + "/dns-query").
std::string AdBlockResolverHost();
std::string AdBlockResolverURL();

// Two independent HTTPS endpoints that answer GET with status 204, in the
// order the connectivity check tries them.
std::vector<std::string> ConnectivityCheckURLs();
// The HTTPS address answering 204 that the core's delay test fetches.
std::string DelayTestURL();

// A PEM bundle to trust instead of the system's store; empty means the
// system's store.
std::string TrustedCAFile();

}  // namespace pellora::endpoints
