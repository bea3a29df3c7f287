#include "proxycore/dns/dns_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/capture.h"
#include "proxycore/log/log.h"
#include "wire/dns_message.h"

namespace pellora::proxycore::dns {
namespace {

constexpr uint32_t kFakeTtl = 1;
constexpr uint8_t kServerFailure = 2;

asio::awaitable<void> AnswerReal(asio::ip::udp::socket& socket, asio::ip::udp::endpoint client, std::string query,
                                 wire::Question q, Resolver& resolver) {
  error_code ec;
  AddressList addresses = co_await resolver.Resolve(q.name, ec);
  std::vector<std::string> ipv4;
  for (const auto& a : addresses) {
    if (!a.is_v4()) continue;
    auto bytes = a.to_v4().to_bytes();
    ipv4.emplace_back(reinterpret_cast<const char*>(bytes.data()), 4);
  }
  std::string reply = wire::BuildResponse(query, q, ipv4, 60, ec ? kServerFailure : 0);
  {
    error_code ignored;
    co_await socket.async_send_to(asio::buffer(reply), client, net::Capture(ignored));
  }
}

}  // namespace

asio::awaitable<void> ServeDns(asio::ip::udp::socket& socket, FakeIpPool* pool, Resolver& resolver) {
  std::string buffer(1500, '\0');
  while (socket.is_open()) {
    asio::ip::udp::endpoint client;
    error_code err;
    auto n = co_await socket.async_receive_from(asio::buffer(buffer), client, net::Capture(err));
    if (err == asio::error::operation_aborted || err == asio::error::bad_descriptor) break;
    if (err) continue;
    std::string query = buffer.substr(0, n);
    auto q = wire::ParseQuestion(query);
    if (!q) {
      log::Debug("dns: dropped a malformed query");
      continue;
    }
    if (q->type != wire::kTypeA) {
      std::string reply = wire::BuildResponse(query, *q, {}, kFakeTtl, 0);
      {
        error_code ignored;
        co_await socket.async_send_to(asio::buffer(reply), client, net::Capture(ignored));
      }
    } else if (pool != nullptr && !pool->Filtered(q->name)) {
      std::string reply = wire::BuildResponse(query, *q, {pool->Lookup(q->name)}, kFakeTtl, 0);
      {
        error_code ignored;
        co_await socket.async_send_to(asio::buffer(reply), client, net::Capture(ignored));
      }
    } else {
      asio::co_spawn(socket.get_executor(), AnswerReal(socket, client, std::move(query), *q, resolver),
                     log::LogEscaped("dns answer"));
    }
  }
}

}  // namespace pellora::proxycore::dns
