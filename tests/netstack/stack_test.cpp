#include "netstack/stack.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "netstack/stack_pair.h"
#include "netstack/tcp_listener.h"
#include "netstack/udp_service.h"

namespace pellora::netstack {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::StackPair;
using testing::TcpListener;
using testing::UdpService;

void Drop(const OutgoingPacket&) {}

TEST(StackTest, CreateChecksItsConfig) {
  struct Case {
    const char* name;
    std::vector<asio::ip::address> addresses;
    int mtu;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"one of each family", {Ip("10.0.0.1"), Ip("fd00::1")}, 1420, nullptr},
      {"three IPv6", {Ip("fd00::1"), Ip("fd00::2"), Ip("fd00::3")}, 1280, nullptr},
      {"no address", {}, 1420, kInvalidAddresses},
      {"two IPv4", {Ip("10.0.0.1"), Ip("10.0.0.2")}, 1420, kInvalidAddresses},
      {"four IPv6", {Ip("fd00::1"), Ip("fd00::2"), Ip("fd00::3"), Ip("fd00::4")}, 1420, kInvalidAddresses},
      {"unspecified", {Ip("0.0.0.0")}, 1420, kInvalidAddresses},
      {"smallest MTU", {Ip("10.0.0.1")}, 576, nullptr},
      {"MTU too small", {Ip("10.0.0.1")}, 575, kInvalidMtu},
      {"largest MTU", {Ip("10.0.0.1")}, 65535, nullptr},
      {"MTU too large", {Ip("10.0.0.1")}, 65536, kInvalidMtu},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stack = Stack::Create(io.get_executor(), {.addresses = c.addresses, .mtu = c.mtu}, Drop);
    if (c.error == nullptr) {
      EXPECT_TRUE(stack) << stack.error().text();
    } else {
      ASSERT_FALSE(stack);
      EXPECT_EQ(stack.error().text(), c.error);
    }
  }
}

// lwIP is one per process: stacks on a second executor wait until the
// first executor's stacks are gone.
TEST(StackTest, OneExecutorAtATime) {
  asio::io_context first, second;
  const StackConfig config{.addresses = {Ip("10.0.0.1")}};
  auto held = Stack::Create(first.get_executor(), config, Drop);
  ASSERT_TRUE(held);
  EXPECT_TRUE(Stack::Create(first.get_executor(), config, Drop));
  auto refused = Stack::Create(second.get_executor(), config, Drop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kStackBusy);
  held->reset();
  EXPECT_TRUE(Stack::Create(second.get_executor(), config, Drop));
}

// Nothing the stack sends is longer than its MTU: TCP segments are sized
// to it, larger UDP datagrams are fragmented.
TEST(StackTest, PacketsFitTheMtu) {
  for (int mtu : {576, 1280, 1420}) {
    SCOPED_TRACE(mtu);
    StackPair pair({}, {.addresses = {Ip("10.0.0.1")}, .mtu = mtu});
    TcpListener listener(*pair.far, Ip("10.0.0.2"), 7000);
    UdpService sink(*pair.far, Ip("10.0.0.2"), 9, [](std::string_view) { return std::nullopt; });
    std::unique_ptr<net::Stream> stream;
    std::unique_ptr<net::DatagramConn> conn;
    pair.Spawn([&]() -> asio::awaitable<void> {
      error_code ec;
      const Context ctx = Context::Background();
      const net::Target tcp_target{"10.0.0.2", 7000}, udp_target{"10.0.0.2", 9};
      stream = co_await pair.dialer->DialTcp(ctx, tcp_target, ec);
      conn = co_await pair.dialer->DialUdp(ctx, udp_target, ec);
    });
    std::unique_ptr<TcpStream> server;
    pair.Spawn([&]() -> asio::awaitable<void> { server = co_await listener.Accept(); });
    ASSERT_TRUE(pair.RunUntil([&] { return stream && conn && server; }));

    const std::string bytes(100 * 1000, 'x');
    std::string got;
    pair.Spawn([&]() -> asio::awaitable<void> {
      error_code ec;
      co_await stream->WriteAll(asio::buffer(bytes), ec);
    });
    pair.Spawn([&]() -> asio::awaitable<void> {
      std::vector<char> buffer(64 * 1024);
      error_code ec;
      while (!ec && got.size() < bytes.size())
        got.append(buffer.data(), co_await server->ReadSome(asio::buffer(buffer), ec));
    });
    ASSERT_TRUE(pair.RunUntil([&] { return got.size() == bytes.size(); }));
    EXPECT_LE(pair.link.largest(), static_cast<std::size_t>(mtu));
    EXPECT_GT(pair.link.largest(), static_cast<std::size_t>(mtu - 60));
    EXPECT_EQ(pair.link.fragments(), 0u);

    pair.Spawn([&]() -> asio::awaitable<void> {
      error_code ec;
      co_await conn->Send(asio::buffer(bytes.data(), 4000), ec);
    });
    ASSERT_TRUE(pair.RunUntil([&] { return sink.requests() == 1; }));
    EXPECT_LE(pair.link.largest(), static_cast<std::size_t>(mtu));
    EXPECT_GT(pair.link.fragments(), 0u);
  }
}

}  // namespace
}  // namespace pellora::netstack
