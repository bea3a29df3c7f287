#include "netstack/tcp_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "net/capture.h"
#include "netstack/stack_pair.h"
#include "netstack/tcp_listener.h"
#include "support/seeded_bytes.h"

namespace pellora::netstack {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::LinkFaults;
using testing::SeededBytes;
using testing::StackPair;
using testing::TcpListener;

constexpr uint16_t kPort = 7000;

// Reads until the stream ends; `end` tells how (eof for an orderly end).
// Every other read borrows the received bytes where the stream lends them.
asio::awaitable<std::string> ReadToEnd(net::Stream& stream, error_code& end) {
  auto* lending = dynamic_cast<net::LendingStream*>(&stream);
  std::string got;
  std::vector<char> buffer(64 * 1024);
  for (bool lend = false;; lend = !lend) {
    if (lend && lending != nullptr) {
      const net::LentBytes lent = co_await lending->ReadLent(50 * 1000, end);
      if (end) co_return got;
      for (std::span<const uint8_t> piece : lent.pieces) got.append(piece.begin(), piece.end());
      continue;
    }
    const std::size_t n = co_await stream.ReadSome(asio::buffer(buffer), end);
    if (end) co_return got;
    got.append(buffer.data(), n);
  }
}

// Writes `bytes` in pieces, every other one handed over (WriteOwned), then
// shuts the sending side.
asio::awaitable<void> SendAndShut(net::Stream& stream, const std::string& bytes) {
  constexpr std::size_t kPiece = 100 * 1000;
  error_code ec;
  for (std::size_t at = 0; at < bytes.size() && !ec; at += kPiece) {
    const std::string_view piece = std::string_view(bytes).substr(at, kPiece);
    if (at / kPiece % 2 == 0) {
      co_await stream.WriteAll(asio::buffer(piece), ec);
    } else {
      co_await stream.WriteOwned(std::make_shared<const std::string>(piece), ec);
    }
  }
  EXPECT_FALSE(ec) << ec.message();
  co_await stream.ShutdownWrite(ec);
  EXPECT_FALSE(ec) << ec.message();
}

// A connection from near to far, both ends open.
struct Connection {
  std::unique_ptr<net::Stream> client;
  std::unique_ptr<TcpStream> server;
};

// Dials from near to the listener; false when that fails.
bool Connect(StackPair& pair, TcpListener& listener, const std::string& host, Connection& c) {
  pair.Spawn([&]() -> asio::awaitable<void> { c.server = co_await listener.Accept(); });
  pair.Spawn([&]() -> asio::awaitable<void> {
    error_code ec;
    const Context ctx = Context::Background();
    const net::Target target{host, kPort};
    c.client = co_await pair.dialer->DialTcp(ctx, target, ec);
    EXPECT_FALSE(ec) << ec.message();
  });
  return pair.RunUntil([&] { return c.client && c.server; });
}

// Each client sends its request and half-closes; the server reads to the
// end, answers on the same connection and closes; the client reads the
// answer and then the end. Many connections at once, over IPv4 and IPv6.
TEST(TcpStreamTest, HalfClosedConnectionsStillCarryTheAnswer) {
  for (const char* host : {"10.0.0.2", "fd00::2"}) {
    SCOPED_TRACE(host);
    StackPair pair;
    TcpListener listener(*pair.far, Ip(host), kPort);
    constexpr int kConnections = 8;
    int served = 0, answered = 0;
    std::vector<std::string> answers(kConnections);
    pair.Spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kConnections; ++i) {
        std::shared_ptr<TcpStream> server = co_await listener.Accept();
        pair.Spawn([&, server]() -> asio::awaitable<void> {
          error_code end;
          const std::string request = co_await ReadToEnd(*server, end);
          EXPECT_EQ(end, asio::error::eof);
          const std::string answer = "answer to " + request;
          error_code ec;
          co_await server->WriteAll(asio::buffer(answer), ec);
          EXPECT_FALSE(ec);
          server->Close();
          ++served;
        });
      }
    });
    for (int i = 0; i < kConnections; ++i) {
      pair.Spawn([&, i]() -> asio::awaitable<void> {
        error_code ec;
        const Context ctx = Context::Background();
        const net::Target target{host, kPort};
        auto client = co_await pair.dialer->DialTcp(ctx, target, ec);
        EXPECT_FALSE(ec) << ec.message();
        if (!client) co_return;
        const std::string request = "request " + std::to_string(i);
        co_await SendAndShut(*client, request);
        error_code end;
        answers[i] = co_await ReadToEnd(*client, end);
        EXPECT_EQ(end, asio::error::eof);
        ++answered;
      });
    }
    ASSERT_TRUE(pair.RunUntil([&] { return served == kConnections && answered == kConnections; }));
    for (int i = 0; i < kConnections; ++i) EXPECT_EQ(answers[i], "answer to request " + std::to_string(i));
  }
}

// Megabytes both ways at once, compared by digest, copied and lent (reads
// and writes); over a clean link, and over one that loses and reorders
// packets (lwIP resends, also lent bytes).
TEST(TcpStreamTest, BulkTransferBothWaysArrivesIntact) {
  struct Case {
    const char* name;
    LinkFaults faults;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"clean link", {}, 16 << 20},
      {"lossy link", {.loss = 0.01, .delay = 0.05}, 256 << 10},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    StackPair pair(row.faults);
    TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
    Connection c;
    ASSERT_TRUE(Connect(pair, listener, "10.0.0.2", c));
    auto& [client, server] = c;
    const std::string up = SeededBytes(row.bytes, 1), down = SeededBytes(row.bytes, 2);
    std::string got_up, got_down;
    int ended = 0;
    const auto start = std::chrono::steady_clock::now();
    pair.Spawn([&]() -> asio::awaitable<void> { co_await SendAndShut(*client, up); });
    pair.Spawn([&]() -> asio::awaitable<void> { co_await SendAndShut(*server, down); });
    pair.Spawn([&]() -> asio::awaitable<void> {
      error_code end;
      got_up = co_await ReadToEnd(*server, end);
      EXPECT_EQ(end, asio::error::eof);
      ++ended;
    });
    pair.Spawn([&]() -> asio::awaitable<void> {
      error_code end;
      got_down = co_await ReadToEnd(*client, end);
      EXPECT_EQ(end, asio::error::eof);
      ++ended;
    });
    ASSERT_TRUE(pair.RunUntil([&] { return ended == 2; }, 120s));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s: %.1f MB/s each way\n", row.name, row.bytes / 1e6 / elapsed.count());
    EXPECT_EQ(got_up.size(), up.size());
    EXPECT_EQ(HexEncode(Sha256(got_up)), HexEncode(Sha256(up)));
    EXPECT_EQ(got_down.size(), down.size());
    EXPECT_EQ(HexEncode(Sha256(got_down)), HexEncode(Sha256(down)));
  }
}

// The receiving window opens only as the reader reads: a writer whose peer
// does not read stalls once the window and its send buffer are full, and
// goes on when the peer reads.
TEST(TcpStreamTest, UnreadBytesStallTheWriter) {
  StackPair pair;
  TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
  Connection c;
  ASSERT_TRUE(Connect(pair, listener, "10.0.0.2", c));
  auto& [client, server] = c;
  const std::string bytes = SeededBytes(8 << 20, 3);
  bool written = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    error_code ec;
    co_await client->WriteAll(asio::buffer(bytes), ec);
    EXPECT_FALSE(ec);
    written = true;
  });
  pair.Settle(500ms);
  EXPECT_FALSE(written);
  std::string got;
  pair.Spawn([&]() -> asio::awaitable<void> {
    std::vector<char> buffer(64 * 1024);
    while (got.size() < bytes.size()) {
      error_code ec;
      const std::size_t n = co_await server->ReadSome(asio::buffer(buffer), ec);
      if (ec) break;
      got.append(buffer.data(), n);
    }
  });
  ASSERT_TRUE(pair.RunUntil([&] { return written && got.size() == bytes.size(); }, 60s));
  EXPECT_EQ(HexEncode(Sha256(got)), HexEncode(Sha256(bytes)));
}

// A peer that closes with bytes it never read resets the connection: the
// other end's read fails with connection_reset, and so do its writes.
TEST(TcpStreamTest, CloseWithUnreadBytesResetsThePeer) {
  StackPair pair;
  TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
  Connection c;
  ASSERT_TRUE(Connect(pair, listener, "10.0.0.2", c));
  auto& [client, server] = c;
  error_code read_end, write_end;
  bool done = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    error_code ec;
    const std::string unread = "never read", late = "too late";
    co_await client->WriteAll(asio::buffer(unread), ec);
    EXPECT_FALSE(ec);
    co_await ReadToEnd(*client, read_end);
    co_await client->WriteAll(asio::buffer(late), write_end);
    done = true;
  });
  // Closing only once the bytes are there: lwIP resets then, as a socket.
  pair.Settle(100ms);
  server->Close();
  ASSERT_TRUE(pair.RunUntil([&] { return done; }));
  EXPECT_EQ(read_end, asio::error::connection_reset);
  EXPECT_EQ(write_end, asio::error::connection_reset);
}

// After Close, the stream's own operations fail with operation_aborted; a
// read pending at the time ends too.
TEST(TcpStreamTest, CloseEndsPendingAndLaterOperations) {
  StackPair pair;
  TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
  Connection c;
  ASSERT_TRUE(Connect(pair, listener, "10.0.0.2", c));
  auto& [client, server] = c;
  error_code pending, later;
  bool done = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    co_await ReadToEnd(*client, pending);
    const std::string byte = "x";
    co_await client->WriteAll(asio::buffer(byte), later);
    done = true;
  });
  pair.Settle(50ms);
  client->Close();
  ASSERT_TRUE(pair.RunUntil([&] { return done; }));
  EXPECT_EQ(pending, asio::error::operation_aborted);
  EXPECT_EQ(later, asio::error::operation_aborted);
}

// When the stack goes, its connections end: reads and writes fail with
// connection_aborted, and the streams can still be closed and destroyed.
TEST(TcpStreamTest, StackRemovalAbortsItsConnections) {
  StackPair pair;
  TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
  Connection c;
  ASSERT_TRUE(Connect(pair, listener, "10.0.0.2", c));
  auto& [client, server] = c;
  error_code read_end;
  bool done = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    co_await ReadToEnd(*client, read_end);
    done = true;
  });
  pair.Settle(20ms);
  pair.dialer.reset();
  pair.link.Attach(0, nullptr);
  pair.near.reset();
  ASSERT_TRUE(pair.RunUntil([&] { return done; }));
  EXPECT_EQ(read_end, asio::error::connection_aborted);
}

// The ways a dial fails, each within its bound.
TEST(TcpStreamTest, FailedDialsSayWhy) {
  enum class Bound { kNone, kDeadline, kCancelled };
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    Bound bound;
    error_code expected;
  };
  const Case cases[] = {
      {"closed port", "10.0.0.2", 7999, Bound::kNone, asio::error::connection_refused},
      {"closed port over IPv6", "fd00::2", 7999, Bound::kNone, asio::error::connection_refused},
      {"nobody answers", "10.0.0.99", kPort, Bound::kDeadline, asio::error::timed_out},
      {"cancelled", "10.0.0.99", kPort, Bound::kCancelled, asio::error::operation_aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StackPair pair;
    TcpListener listener(*pair.far, Ip("10.0.0.2"), kPort);
    Context ctx = Context::Background();
    if (c.bound == Bound::kDeadline) ctx = ctx.WithTimeout(300ms);
    if (c.bound == Bound::kCancelled) ctx = ctx.WithCancel();
    error_code ec;
    bool done = false;
    pair.Spawn([&]() -> asio::awaitable<void> {
      const net::Target target{c.host, c.port};
      auto stream = co_await pair.dialer->DialTcp(ctx, target, ec);
      EXPECT_EQ(stream, nullptr);
      done = true;
    });
    if (c.bound == Bound::kCancelled) {
      pair.Settle(100ms);
      ctx.Cancel();
    }
    ASSERT_TRUE(pair.RunUntil([&] { return done; }, 3s));
    EXPECT_EQ(ec, c.expected) << ec.message();
  }
}

// A stack without an address of the destination's family cannot reach it.
TEST(TcpStreamTest, DialNeedsAnAddressOfTheFamily) {
  StackPair pair({}, {.addresses = {Ip("10.0.0.1")}, .mtu = 1420});
  error_code ec;
  bool done = false;
  pair.Spawn([&]() -> asio::awaitable<void> {
    const Context ctx = Context::Background();
    const net::Target target{"fd00::2", kPort};
    co_await pair.dialer->DialTcp(ctx, target, ec);
    done = true;
  });
  ASSERT_TRUE(pair.RunUntil([&] { return done; }));
  EXPECT_EQ(ec, asio::error::network_unreachable);
}

// Two stacks whose packets the test carries by hand: each one's output
// waits in a box until the test hands it to the other.
struct HandCarried {
  explicit HandCarried(bool near_acknowledges_per_burst) {
    StackConfig near_config = testing::NearConfig();
    near_config.acknowledge_per_burst = near_acknowledges_per_burst;
    near = Stack::Create(io.get_executor(), near_config, [this](const OutgoingPacket& p) { Keep(to_far, p); }).value();
    far = Stack::Create(io.get_executor(), testing::FarConfig(), [this](const OutgoingPacket& p) {
            Keep(to_near, p);
          }).value();
  }
  static void Keep(std::vector<std::vector<uint8_t>>& box, const OutgoingPacket& packet) {
    const std::span<const uint8_t> whole = packet.Whole();
    box.emplace_back(whole.begin(), whole.end());
  }
  // Carries packets both ways, the loop running between, until none waits
  // and the near side has acknowledged what it took in.
  void CarryAll() {
    for (int round = 0; round < 10'000; ++round) {
      io.poll();
      if (to_far.empty() && to_near.empty()) return;
      for (const auto& packet : std::exchange(to_far, {})) far->Input(packet);
      for (const auto& packet : std::exchange(to_near, {})) near->Input(packet);
      near->AcknowledgeReceived();
    }
  }

  asio::io_context io;
  std::vector<std::vector<uint8_t>> to_far, to_near;
  std::unique_ptr<Stack> near, far;
};

// A connection whose stack takes its input in bursts acknowledges the
// data of a burst once, when the device says the burst is over; otherwise
// it acknowledges every second segment at once. Either way the transfer
// completes.
class AcknowledgementTest : public ::testing::TestWithParam<bool> {};

TEST_P(AcknowledgementTest, DataIsAcknowledgedOncePerBurstWhenTheStackTakesBursts) {
  const bool per_burst = GetParam();
  HandCarried link(per_burst);
  TcpListener listener(*link.far, Ip("10.0.0.2"), kPort);
  StackDialer dialer(*link.near);
  std::unique_ptr<net::Stream> client;
  std::unique_ptr<TcpStream> server;
  error_code dial_error;
  asio::co_spawn(
      link.io,
      [&]() -> asio::awaitable<void> {
        const Context ctx = Context::Background();
        const net::Target target{"10.0.0.2", kPort};
        client = co_await dialer.DialTcp(ctx, target, dial_error);
      },
      testing::Rethrow);
  asio::co_spawn(
      link.io, [&]() -> asio::awaitable<void> { server = co_await listener.Accept(); }, testing::Rethrow);
  link.CarryAll();
  ASSERT_TRUE(client && server) << dial_error.message();

  const std::string bytes = SeededBytes(64 * 1024, 3);
  asio::co_spawn(
      link.io,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        co_await server->WriteAll(asio::buffer(bytes), ec);
        co_await server->ShutdownWrite(ec);
      },
      testing::Rethrow);
  link.io.poll();
  // The far side's first flight, as much as its window lets out, taken in
  // as one burst.
  const std::vector<std::vector<uint8_t>> flight = std::exchange(link.to_near, {});
  ASSERT_GE(flight.size(), 3u);
  for (const auto& packet : flight) link.near->Input(packet);
  const std::size_t acks_during = link.to_far.size();
  link.near->AcknowledgeReceived();
  const std::size_t acks_after = link.to_far.size() - acks_during;
  if (per_burst) {
    EXPECT_EQ(acks_during, 0u);
    EXPECT_EQ(acks_after, 1u);
  } else {
    EXPECT_EQ(acks_during, flight.size() / 2);
  }

  std::string got;
  error_code end;
  asio::co_spawn(
      link.io, [&]() -> asio::awaitable<void> { got = co_await ReadToEnd(*client, end); }, testing::Rethrow);
  for (int round = 0; round < 100 && !end; ++round) link.CarryAll();
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Bursts, AcknowledgementTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PerBurst") : std::string("EverySecondSegment");
                         });

}  // namespace
}  // namespace pellora::netstack
