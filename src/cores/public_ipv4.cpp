/*
 * Decides whether an address text is public IPv4 by testing its first two octets.
 */
#include "cores/public_ipv4.h"

#include "cores/ip_address.h"

namespace pellora::cores {

bool IsPublicIPv4(std::string_view text) {
  auto address = ParseIp(text);
  if (!address) return false;
  auto v4 = address->IPv4();
  if (!v4) return false;
  auto [a, b, c, d] = *v4;
  (void)c;
  (void)d;
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;  // also every multicast range
  if (a == 169 && b == 254) return false;
  if (a == 192 && b == 168) return false;
  // 172.16/12 spans second octets 16 to 31: 172.31 is refused, 172.32 passes.
  if (a == 172 && b >= 16 && b <= 31) return false;
  // This range also holds the fake-IP addresses that DnsSection configures.
  if (a == 198 && (b == 18 || b == 19)) return false;
  return true;
}

}  // namespace pellora::cores
