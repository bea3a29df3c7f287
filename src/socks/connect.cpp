#include "socks/connect.h"

#include <boost/asio/this_coro.hpp>

#include "net/context_watch.h"
#include "net/relay.h"
#include "wire/socks5.h"

namespace pellora::socks {
namespace {

constexpr auto kDialLimit = std::chrono::seconds(20);
// A relay stays open however long it is idle: the connection's two ends
// (the proxy core and the destination) keep their own limits.
constexpr auto kNoIdleLimit = std::chrono::hours(24 * 365);

class Uncounted final : public net::RelayMeter {
 public:
  void Uploaded(std::size_t) override {}
  void Downloaded(std::size_t) override {}
};

// The bound address is always given as 0.0.0.0 port 0.
std::string Reply(wire::Socks5Reply code) { return wire::BuildSocks5Reply(code, {"0.0.0.0", 0}); }

}  // namespace

asio::awaitable<void> ServeConnect(net::Stream& client, const Request& request, net::Dialer& dialer,
                                   const Context& server) {
  error_code ec;
  const Context dial_context = server.WithTimeout(kDialLimit);
  std::unique_ptr<net::Stream> remote = co_await dialer.DialTcp(dial_context, request.target, ec);
  // Whatever made the dial fail, the client hears "connection refused".
  const std::string reply = Reply(remote ? wire::Socks5Reply::kSucceeded : wire::Socks5Reply::kConnectionRefused);
  co_await client.WriteAll(asio::buffer(reply), ec);
  if (!remote || ec) co_return;

  auto executor = co_await asio::this_coro::executor;
  net::ContextWatch closing(executor, server, [&client, &remote] {
    client.Close();
    remote->Close();
  });
  // A half-close from either side is passed on and the other direction goes
  // on, so a client that has sent its whole request still gets the answer.
  Uncounted meter;
  co_await net::Relay(client, *remote, meter, {.idle = kNoIdleLimit, .half_closed_idle = kNoIdleLimit});
  remote->Close();
}

}  // namespace pellora::socks
