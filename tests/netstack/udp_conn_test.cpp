#include "netstack/udp_conn.h"

#include <gtest/gtest.h>

#include <string>

#include "netstack/stack_pair.h"
#include "netstack/udp_service.h"

namespace pellora::netstack {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::StackPair;
using testing::UdpService;

constexpr uint16_t kEchoPort = 5353;

std::optional<std::string> Echo(std::string_view request) { return std::string(request); }

std::unique_ptr<net::DatagramConn> DialEcho(StackPair& pair, const std::string& host) {
  std::unique_ptr<net::DatagramConn> conn;
  bool done = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    error_code ec;
    const Context ctx = Context::Background();
    const net::Target target{host, kEchoPort};
    conn = co_await pair.dialer->DialUdp(ctx, target, ec);
    EXPECT_FALSE(ec) << ec.message();
    done = true;
  });
  EXPECT_TRUE(pair.RunUntil([&] { return done; }));
  return conn;
}

// Datagrams of every size go out and come back whole, over IPv4 and IPv6;
// those longer than the MTU leave fragmented and arrive reassembled.
TEST(UdpConnTest, DatagramsGoBothWays) {
  for (const char* host : {"10.0.0.2", "fd00::2"}) {
    SCOPED_TRACE(host);
    StackPair pair;
    UdpService echo(*pair.far, Ip(host), kEchoPort, Echo);
    auto conn = DialEcho(pair, host);
    ASSERT_TRUE(conn);
    for (std::size_t size : {1, 1000, 1372, 8000, 65000}) {
      SCOPED_TRACE(size);
      std::string sent(size, '\0'), got(size + 1, '\0');
      for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + size);
      std::size_t n = 0;
      bool done = false;
      pair.Spawn([&]() -> asio::awaitable<void> {
        error_code ec;
        co_await conn->Send(asio::buffer(sent), ec);
        EXPECT_FALSE(ec) << ec.message();
        n = co_await conn->Receive(asio::buffer(got), ec);
        EXPECT_FALSE(ec) << ec.message();
        done = true;
      });
      ASSERT_TRUE(pair.RunUntil([&] { return done; }));
      EXPECT_EQ(got.substr(0, n), sent);
    }
  }
}

// Datagrams nobody reads are kept up to a bound and the rest dropped; a
// datagram longer than the buffer is cut; Close ends a pending receive.
TEST(UdpConnTest, QueueIsBoundedAndCloseEndsReceiving) {
  StackPair pair;
  UdpService echo(*pair.far, Ip("10.0.0.2"), kEchoPort, Echo);
  auto conn = DialEcho(pair, "10.0.0.2");
  ASSERT_TRUE(conn);
  constexpr std::size_t kSent = UdpConn::kMaxQueued + 20;
  const std::string datagram = "twelve bytes";
  pair.Spawn([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kSent; ++i) {
      error_code ec;
      co_await conn->Send(asio::buffer(datagram), ec);
      EXPECT_FALSE(ec);
    }
  });
  // Every request and every echo has crossed the link.
  ASSERT_TRUE(pair.RunUntil([&] { return pair.link.carried() >= 2 * kSent; }));

  std::size_t received = 0;
  std::string last;
  error_code end;
  pair.Spawn([&]() -> asio::awaitable<void> {
    char buffer[6];
    while (true) {
      const std::size_t n = co_await conn->Receive(asio::buffer(buffer), end);
      if (end) co_return;
      last.assign(buffer, n);
      ++received;
    }
  });
  pair.Settle(100ms);
  EXPECT_EQ(received, UdpConn::kMaxQueued);
  EXPECT_EQ(last, "twelve");
  conn->Close();
  ASSERT_TRUE(pair.RunUntil([&] { return bool(end); }));
  EXPECT_EQ(end, asio::error::operation_aborted);
}

}  // namespace
}  // namespace pellora::netstack
