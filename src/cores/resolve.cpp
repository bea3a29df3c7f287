/*
 * Resolves a host by the cheapest means first: a public literal needs no network, and the UDP
 * query runs only after DNS-over-HTTPS has returned nothing.
 */
#include "cores/resolve.h"

#include "cores/ascii_text.h"
#include "cores/doh_resolver.h"
#include "cores/ip_address.h"
#include "cores/public_ipv4.h"
#include "cores/udp_resolver.h"

namespace pellora::cores {

std::vector<std::string> ResolveIPv4(const Context& ctx, std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  host = TrimSpace(host);
  if (host.empty()) return {};
  if (IsPublicIPv4(host)) return {*DottedIPv4(host)};
  if (auto found = dohResolve(ctx, host); !found.empty()) return found;
  return udpResolve(ctx, host);
}

}  // namespace pellora::cores
