#include "netstack/dns_resolver.h"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "lwip/opt.h"
#include "net/context_watch.h"
#include "net/deadline.h"
#include "net/ip_literal.h"
#include "netstack/context_end.h"
#include "netstack/stack.h"
#include "netstack/udp_conn.h"
#include "wire/dns_message.h"

namespace pellora::netstack {
namespace {

constexpr uint8_t kNameError = 3;  // NXDOMAIN
constexpr std::size_t kMaxAnswer = 4096;

struct Query {
  std::string message;
  std::optional<wire::Answer> answer;
};

// A query for every address family the stack has, with fresh identifiers;
// none when the name cannot be put in a query.
std::vector<Query> MakeQueries(const Stack& stack, const std::string& name) {
  std::vector<Query> queries;
  const std::array<std::pair<asio::ip::address, uint16_t>, 2> families = {{
      {asio::ip::address_v4(), wire::kTypeA},
      {asio::ip::address_v6(), wire::kTypeAAAA},
  }};
  for (const auto& [family, type] : families) {
    if (!stack.SourceFor(family)) continue;
    auto message = wire::BuildQuery(static_cast<uint16_t>(LWIP_RAND()), name, type);
    if (!message) return {};
    queries.push_back({std::move(*message), std::nullopt});
  }
  return queries;
}

// Sends every query to the server `conn` leads to and takes the answers
// that come until all have come or the time is up (or `conn` is closed).
asio::awaitable<void> Ask(UdpConn& conn, std::vector<Query>& queries, std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  net::Deadline attempt(executor, timeout, [&conn] { conn.Close(); });
  error_code ec;
  for (const auto& query : queries) {
    co_await conn.Send(asio::buffer(query.message), ec);
    if (ec) co_return;
  }
  std::string buffer(kMaxAnswer, '\0');
  std::size_t unanswered = queries.size();
  while (unanswered > 0) {
    const std::size_t n = co_await conn.Receive(asio::buffer(buffer), ec);
    if (ec) co_return;
    const std::string_view message(buffer.data(), n);
    for (auto& query : queries) {
      if (query.answer || !wire::AnswersQuery(query.message, message)) continue;
      query.answer = wire::ParseAnswer(message);
      if (query.answer) --unanswered;
    }
  }
}

// The usable addresses of the answers, in the order of the queries.
std::vector<asio::ip::address> Addresses(const Stack& stack, const std::vector<Query>& queries) {
  std::vector<asio::ip::address> addresses;
  for (const auto& query : queries) {
    if (!query.answer || query.answer->rcode != 0) continue;
    for (const auto& text : query.answer->addresses) {
      auto address = net::ParseIpLiteral(text);
      if (address && stack.SourceFor(*address)) addresses.push_back(*address);
    }
  }
  return addresses;
}

bool AnyAnswered(const std::vector<Query>& queries, bool (*test)(const wire::Answer&)) {
  for (const auto& query : queries) {
    if (query.answer && test(*query.answer)) return true;
  }
  return false;
}

bool AllAnswered(const std::vector<Query>& queries) {
  for (const auto& query : queries) {
    if (!query.answer || query.answer->rcode != 0) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<std::vector<asio::ip::address>> Resolve(Stack& stack, const Context& ctx, const std::string& name,
                                                        error_code& ec) {
  ec = asio::error::host_not_found;
  if (MakeQueries(stack, name).empty()) co_return std::vector<asio::ip::address>{};
  ec = asio::error::timed_out;  // until a server answers
  UdpConn* asking = nullptr;
  bool ended = false;
  net::ContextWatch watch(stack.executor(), ctx, [&] {
    ended = true;
    if (asking != nullptr) asking->Close();
  });
  for (const auto& server : stack.config().dns_servers) {
    if (ended) break;
    error_code open_error;
    auto conn = UdpConn::Open(stack, {server, kDnsPort}, open_error);
    if (!conn) continue;
    auto queries = MakeQueries(stack, name);
    asking = conn.get();
    co_await Ask(*conn, queries, stack.config().dns_attempt_timeout);
    asking = nullptr;
    if (AnyAnswered(queries, [](const wire::Answer& a) { return a.rcode == kNameError; })) {
      ec = asio::error::host_not_found;
      co_return std::vector<asio::ip::address>{};
    }
    auto addresses = Addresses(stack, queries);
    if (!addresses.empty() || AllAnswered(queries)) {
      ec = addresses.empty() ? error_code(asio::error::host_not_found) : error_code();
      co_return addresses;
    }
    // Silence or a server failure: the next server is asked.
    if (AnyAnswered(queries, [](const wire::Answer&) { return true; })) ec = asio::error::host_not_found;
  }
  if (ended) ec = ContextEndError(ctx);
  co_return std::vector<asio::ip::address>{};
}

}  // namespace pellora::netstack
