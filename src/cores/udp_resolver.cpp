#include "cores/udp_resolver.h"

#include "base/token.h"
#include "cores/dns_message.h"
#include "endpoints/endpoints.h"
#include "net/ip_literal.h"
#include "net/udp_exchange.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kAnswerBytes = 512;
constexpr std::chrono::milliseconds kLimit{2000};

uint16_t RandomId() {
  std::string bytes = RandomBytes(2);
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
}

}  // namespace

std::vector<std::string> udpResolve(const Context& ctx, std::string_view name) {
  auto query = dnsQuery(name, RandomId());
  if (!query) return {};
  auto resolver = net::ParseIpLiteral(endpoints::SecondaryResolverIPv4());
  if (!resolver) return {};
  auto answer =
      net::UdpExchange(ctx, {.peer = {*resolver, endpoints::SecondaryResolverDnsPort()},
                             .payload = *query,
                             .max_bytes = kAnswerBytes,
                             .timeout = kLimit,
                             .accept = [&](std::string_view message) { return dnsAnswersQuery(*query, message); }});
  if (!answer) return {};
  return dnsParseA(*answer);
}

}  // namespace pellora::cores
