/*
 * Reduces an address text to dotted IPv4, unwrapping the IPv4-mapped IPv6 form and giving nullopt
 * for other input.
 */
#include "cores/ip_address.h"

namespace pellora::cores {

std::optional<std::string> DottedIPv4(std::string_view text) {
  auto address = ParseIp(text);
  if (!address || !address->IsIPv4OrMapped()) return std::nullopt;
  return FormatIp(address->Unmapped());
}

}  // namespace pellora::cores
