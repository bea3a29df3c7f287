#include "netstack/dns_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netstack/stack_pair.h"
#include "netstack/tcp_listener.h"
#include "netstack/udp_service.h"
#include "wire/dns_message.h"

namespace pellora::netstack {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::StackPair;
using testing::TcpListener;
using testing::UdpService;

constexpr uint16_t kPort = 7000;

// The far stack's DNS server: far.test has the far stack's IPv4 address and
// no IPv6 one; no other name exists. It notes the types it was asked for.
struct Responder {
  std::optional<std::string> operator()(std::string_view request) {
    const auto question = wire::ParseQuestion(request);
    if (!question) return std::nullopt;
    types->push_back(question->type);
    if (question->name != "far.test") return wire::BuildResponse(request, *question, {}, 0, 3);
    std::vector<std::string> ipv4;
    if (question->type == wire::kTypeA) ipv4.push_back(std::string("\x0a\x00\x00\x02", 4));
    return wire::BuildResponse(request, *question, ipv4, 60, 0);
  }
  std::vector<uint16_t>* types;
};

// Names given to a dial are resolved by the stack's DNS servers, through
// the stack, within the dial's context.
TEST(DnsResolverTest, DialsResolveNamesThroughTheStack) {
  struct Case {
    const char* name;
    std::vector<asio::ip::address> local;
    std::vector<asio::ip::address> servers;
    std::chrono::milliseconds attempt;
    std::chrono::milliseconds bound;  // of the dial's context; 0: none
    std::string host;
    error_code expected;
    std::vector<uint16_t> asked;
  };
  const auto dual = std::vector{Ip("10.0.0.1"), Ip("fd00::1")};
  const auto far = std::vector{Ip("10.0.0.2")};
  const auto silent_then_far = std::vector{Ip("10.0.0.53"), Ip("10.0.0.2")};
  const auto far_then_silent = std::vector{Ip("10.0.0.2"), Ip("10.0.0.53")};
  const Case cases[] = {
      {"a name resolves", dual, far, 2s, 0ms, "far.test", {}, {wire::kTypeA, wire::kTypeAAAA}},
      {"only the stack's families are asked", {Ip("10.0.0.1")}, far, 2s, 0ms, "far.test", {}, {wire::kTypeA}},
      {"an unknown name",
       dual,
       far,
       2s,
       0ms,
       "nowhere.test",
       asio::error::host_not_found,
       {wire::kTypeA, wire::kTypeAAAA}},
      {"no server is asked after one that says the name does not exist",
       dual,
       far_then_silent,
       5s,
       300ms,
       "nowhere.test",
       asio::error::host_not_found,
       {wire::kTypeA, wire::kTypeAAAA}},
      {"a silent server, bounded by the context",
       dual,
       {Ip("10.0.0.53")},
       5s,
       300ms,
       "far.test",
       asio::error::timed_out,
       {}},
      {"the next server after a silent one",
       dual,
       silent_then_far,
       200ms,
       0ms,
       "far.test",
       {},
       {wire::kTypeA, wire::kTypeAAAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StackPair pair({}, {.addresses = c.local, .dns_servers = c.servers, .mtu = 1420, .dns_attempt_timeout = c.attempt});
    std::vector<uint16_t> asked;
    UdpService dns(*pair.far, Ip("10.0.0.2"), kDnsPort, Responder{&asked});
    TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
    std::unique_ptr<TcpStream> accepted;
    pair.Spawn([&]() -> asio::awaitable<void> { accepted = co_await listener.Accept(); });
    const Context ctx = c.bound > 0ms ? Context::Background().WithTimeout(c.bound) : Context::Background();
    std::unique_ptr<net::Stream> stream;
    error_code ec;
    bool done = false;
    pair.Spawn([&]() -> asio::awaitable<void> {
      const net::Target target{c.host, kPort};
      stream = co_await pair.dialer->DialTcp(ctx, target, ec);
      done = true;
    });
    ASSERT_TRUE(pair.RunUntil([&] { return done; }, 3s));
    EXPECT_EQ(ec, c.expected) << ec.message();
    EXPECT_EQ(bool(stream), !c.expected);
    if (stream) {
      EXPECT_TRUE(pair.RunUntil([&] { return bool(accepted); }));
    }
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace pellora::netstack
