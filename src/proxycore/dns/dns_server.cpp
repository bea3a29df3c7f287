#include "proxycore/dns/dns_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/capture.h"
#include "proxycore/dns/dns_answer.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::dns {
namespace {

asio::awaitable<void> Answer(asio::ip::udp::socket& socket, asio::ip::udp::endpoint client, std::string query,
                             FakeIpPool* pool, Resolver& resolver) {
  auto reply = co_await AnswerQuery(std::move(query), pool, resolver);
  if (!reply) co_return;
  error_code ignored;
  co_await socket.async_send_to(asio::buffer(*reply), client, net::Capture(ignored));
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
    // Each query on its own: one slow name must not hold up the others.
    asio::co_spawn(socket.get_executor(), Answer(socket, client, buffer.substr(0, n), pool, resolver),
                   log::LogEscaped("dns answer"));
  }
}

}  // namespace pellora::proxycore::dns
