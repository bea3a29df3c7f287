/*
 * Narrows the shared DNS message code to IPv4 lookups. dnsParseA never sees the query, so matching
 * an answer to its question takes a separate call of dnsAnswersQuery.
 */
#include "cores/dns_message.h"

#include "cores/public_ipv4.h"
#include "wire/dns_message.h"
#include "wire/ip_address.h"

namespace pellora::cores {

std::optional<std::string> dnsQuery(std::string_view name, uint16_t id) {
  if (name.ends_with('.')) return std::nullopt;  // here a trailing dot is an empty last label
  return wire::BuildQuery(id, name, wire::kTypeA);
}

std::vector<std::string> dnsParseA(std::string_view message) {
  auto answer = wire::ParseAnswer(message);
  if (!answer) return {};
  std::vector<std::string> found;
  for (std::string& address : answer->addresses) {
    // Drops IPv6 addresses before the public-range test, which applies to IPv4 text. An answer
    // without a public address gives the same empty list as a malformed one.
    if (wire::ParseIp(address)->is4 && IsPublicIPv4(address)) found.push_back(std::move(address));
  }
  return found;
}

bool dnsAnswersQuery(std::string_view query, std::string_view answer) { return wire::AnswersQuery(query, answer); }

}  // namespace pellora::cores
