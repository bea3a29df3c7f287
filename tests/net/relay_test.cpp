#include "net/relay.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/memory_stream.h"
#include "support/seeded_bytes.h"

namespace pellora::net {
namespace {

using testing::FakeClock;
using testing::FakeTimer;
using testing::MemoryStream;
using namespace std::chrono_literals;

struct CountingMeter final : RelayMeter {
  void Uploaded(std::size_t bytes) override { up += bytes; }
  void Downloaded(std::size_t bytes) override { down += bytes; }
  std::size_t up = 0;
  std::size_t down = 0;
};

// A relay between an application's client and its server, each talking to
// the relay through an in-memory stream pair:
//   client <-> client_end [relay] remote_end <-> server
// Completes a test's coroutine: what it throws leaves the event loop and
// fails the test.
void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

struct RelayRig {
  RelayRig() {
    std::tie(client, client_end) = testing::MakeMemoryStreamPair(io.get_executor());
    std::tie(remote_end, server) = testing::MakeMemoryStreamPair(io.get_executor());
    asio::co_spawn(io, Relay<FakeTimer>(*client_end, *remote_end, meter), [this](std::exception_ptr e) {
      escaped = e;
      ended = true;
    });
  }

  // Runs the loop until `done` holds; false when it does not within 5 s.
  bool RunUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_one_for(10ms);
    return done();
  }
  // Lets the loop settle: every handler that is ready runs.
  void Settle() {
    for (int i = 0; i < 20; ++i) io.run_for(1ms);
  }

  void Write(MemoryStream& to, std::string text) {
    asio::co_spawn(
        io,
        [&to, text]() -> asio::awaitable<void> {
          error_code ec;
          co_await to.WriteAll(asio::buffer(text), ec);
        },
        Rethrow);
  }
  void Shut(MemoryStream& side) {
    asio::co_spawn(
        io,
        [&side]() -> asio::awaitable<void> {
          error_code ec;
          co_await side.ShutdownWrite(ec);
        },
        Rethrow);
  }
  // Reads from `from` until `expected.size()` bytes or an error.
  std::string Read(MemoryStream& from, std::size_t size) {
    std::string got;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          char buffer[64];
          while (got.size() < size) {
            error_code ec;
            std::size_t n = co_await from.ReadSome(asio::buffer(buffer), ec);
            if (ec) break;
            got.append(buffer, n);
          }
          done = true;
        },
        Rethrow);
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return got;
  }
  // The end of stream (or error) that the next read of `from` gives.
  error_code ReadEnd(MemoryStream& from) {
    error_code result;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          char buffer[64];
          co_await from.ReadSome(asio::buffer(buffer), result);
          done = true;
        },
        Rethrow);
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return result;
  }

  asio::io_context io;
  std::unique_ptr<MemoryStream> client, client_end, remote_end, server;
  CountingMeter meter;
  bool ended = false;
  std::exception_ptr escaped;
};

TEST(RelayTest, CarriesAndCountsBothWays) {
  RelayRig relay;
  relay.Write(*relay.client, "hello");
  EXPECT_EQ(relay.Read(*relay.server, 5), "hello");
  relay.Write(*relay.server, "welcome back");
  EXPECT_EQ(relay.Read(*relay.client, 12), "welcome back");
  EXPECT_EQ(relay.meter.up, 5u);
  EXPECT_EQ(relay.meter.down, 12u);
  EXPECT_FALSE(relay.ended);
}

TEST(RelayTest, HalfCloseIsPassedOnWhileTheOtherWayGoesOn) {
  RelayRig relay;
  relay.Shut(*relay.client);
  EXPECT_EQ(relay.ReadEnd(*relay.server), asio::error::eof);
  EXPECT_FALSE(relay.remote_end->closed());
  relay.Write(*relay.server, "late answer");
  EXPECT_EQ(relay.Read(*relay.client, 11), "late answer");
  relay.Shut(*relay.server);
  EXPECT_EQ(relay.ReadEnd(*relay.client), asio::error::eof);
  ASSERT_TRUE(relay.RunUntil([&] { return relay.ended; }));
  EXPECT_TRUE(relay.client_end->closed());
  EXPECT_TRUE(relay.remote_end->closed());
  EXPECT_FALSE(relay.escaped);
}

TEST(RelayTest, AFailedWriteClosesBothSides) {
  RelayRig relay;
  relay.server->Close();
  // The server's close reads as an end of stream and is passed on ...
  EXPECT_EQ(relay.ReadEnd(*relay.client), asio::error::eof);
  EXPECT_FALSE(relay.ended);
  // ... but what the client sends then cannot be delivered.
  relay.Write(*relay.client, "too late");
  ASSERT_TRUE(relay.RunUntil([&] { return relay.ended; }));
  EXPECT_TRUE(relay.client_end->closed());
  EXPECT_TRUE(relay.remote_end->closed());
  EXPECT_FALSE(relay.escaped);
}

TEST(RelayTest, QuietConnectionsCloseAtTheIdleLimits) {
  struct Case {
    const char* name;
    bool half_closed;  // the client has shut its side first
    FakeClock::duration limit;
  };
  // The limits themselves are those of RelayLimits' defaults.
  for (const Case& c : {Case{"both ways open", false, 30min}, Case{"one way ended", true, 10s}}) {
    SCOPED_TRACE(c.name);
    RelayRig relay;
    relay.Write(*relay.client, "some traffic");
    EXPECT_EQ(relay.Read(*relay.server, 12), "some traffic");
    if (c.half_closed) {
      relay.Shut(*relay.client);
      EXPECT_EQ(relay.ReadEnd(*relay.server), asio::error::eof);
    }
    FakeClock::Advance(c.limit - 1s);
    relay.Settle();
    EXPECT_FALSE(relay.ended) << "closed before the limit";
    // Traffic in the last second starts the quiet spell anew.
    relay.Write(*relay.server, "!");
    EXPECT_EQ(relay.Read(*relay.client, 1), "!");
    FakeClock::Advance(c.limit - 1s);
    relay.Settle();
    EXPECT_FALSE(relay.ended) << "traffic did not reset the quiet spell";
    FakeClock::Advance(2s);
    ASSERT_TRUE(relay.RunUntil([&] { return relay.ended; }));
    EXPECT_TRUE(relay.client_end->closed());
    EXPECT_TRUE(relay.remote_end->closed());
  }
}

// The far side of a relay that keeps the bytes it is handed (WriteOwned)
// instead of copying them, as a stream of another thread does: every
// write, in order. It has nothing to send.
class Keeper final : public Stream {
 public:
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer, error_code& ec) override {
    ec = asio::error::eof;
    co_return 0;
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    ec = {};
    writes.push_back(std::make_shared<const std::string>(static_cast<const char*>(buffer.data()), buffer.size()));
    co_return;
  }
  asio::awaitable<void> WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) override {
    ec = {};
    writes.push_back(std::move(bytes));
    ++kept;
    co_return;
  }
  std::shared_ptr<BufferPool> WriteRooms() override { return rooms; }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    ec = {};
    shut = true;
    co_return;
  }
  void Close() override {}

  std::vector<std::shared_ptr<const std::string>> writes;
  std::shared_ptr<BufferPool> rooms = std::make_shared<BufferPool>(4, ReadBuffer::kLargeSize);
  int kept = 0;
  bool shut = false;
};

TEST(RelayTest, BulkReadsAreHandedOverToAStreamThatKeepsThemAndStayIntact) {
  asio::io_context io;
  auto [client, client_end] = testing::MakeMemoryStreamPair(io.get_executor());
  Keeper keeper;
  CountingMeter meter;
  bool ended = false;
  asio::co_spawn(io, Relay<FakeTimer>(*client_end, keeper, meter), [&](std::exception_ptr e) {
    ended = true;
    Rethrow(e);
  });
  const std::string sent = testing::SeededBytes(3 * 1024 * 1024, 7);
  asio::co_spawn(
      io,
      [&client = *client, &sent]() -> asio::awaitable<void> {
        error_code ec;
        for (std::size_t pos = 0; pos < sent.size() && !ec; pos += 512 * 1024) {
          co_await client.WriteAll(asio::buffer(std::string_view(sent).substr(pos, 512 * 1024)), ec);
        }
        co_await client.ShutdownWrite(ec);
      },
      Rethrow);
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!keeper.shut && std::chrono::steady_clock::now() < give_up) io.run_one_for(10ms);
  ASSERT_TRUE(keeper.shut) << "the relay did not pass the end on within 5 s";
  EXPECT_GT(keeper.kept, 0) << "no read was handed over";
  // Bytes handed over are read into nothing else afterwards.
  std::string carried;
  for (const auto& bytes : keeper.writes) carried += *bytes;
  EXPECT_EQ(carried.size(), sent.size());
  EXPECT_TRUE(carried == sent) << "the bytes came out changed or out of order";
  EXPECT_EQ(meter.up, sent.size());
  client->Close();
  while (!ended && std::chrono::steady_clock::now() < give_up) io.run_one_for(10ms);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace pellora::net
