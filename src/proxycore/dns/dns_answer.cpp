#include "proxycore/dns/dns_answer.h"

#include "proxycore/log/log.h"
#include "wire/dns_message.h"

namespace pellora::proxycore::dns {
namespace {

constexpr uint32_t kFakeTtl = 1;
constexpr uint32_t kRealTtl = 60;
constexpr uint8_t kServerFailure = 2;

}  // namespace

asio::awaitable<std::optional<std::string>> AnswerQuery(std::string query, FakeIpPool* pool, Resolver& resolver) {
  auto q = wire::ParseQuestion(query);
  if (!q) {
    log::Debug("dns: dropped a malformed query");
    co_return std::nullopt;
  }
  if (q->type != wire::kTypeA) co_return wire::BuildResponse(query, *q, {}, kFakeTtl, 0);
  if (pool != nullptr && !pool->Filtered(q->name)) {
    co_return wire::BuildResponse(query, *q, {pool->Lookup(q->name)}, kFakeTtl, 0);
  }
  error_code ec;
  AddressList addresses = co_await resolver.Resolve(q->name, ec);
  std::vector<std::string> ipv4;
  for (const auto& a : addresses) {
    if (!a.is_v4()) continue;
    auto bytes = a.to_v4().to_bytes();
    ipv4.emplace_back(reinterpret_cast<const char*>(bytes.data()), 4);
  }
  co_return wire::BuildResponse(query, *q, ipv4, kRealTtl, ec ? kServerFailure : 0);
}

}  // namespace pellora::proxycore::dns
