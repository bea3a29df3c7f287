// A stream of a home thread used from another thread: every call of the
// inner stream, and its end, runs on the home thread while the caller
// resumes on its own; queued writes come out whole and in order, and one
// that fails at home fails the next call; bytes read ahead come out whole
// and in order before the end, and reading ahead stops while the caller
// takes nothing; a Close from the caller's thread ends a read in progress,
// and the stream's end ends the inner stream while a read ahead waits.

#include "net/pinned_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "net/capture.h"
#include "net/read_buffer.h"
#include "net/stream_layer.h"
#include "support/memory_stream.h"

namespace pellora::net {
namespace {

using namespace std::chrono_literals;

void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// What the calls of the inner stream did: how many ran off the home
// thread, its own end included; the bytes its reads gave; the bytes it was
// handed to keep; whether it ended.
struct InnerCalls {
  std::atomic<int> strays = 0;
  std::atomic<std::size_t> read = 0;
  std::mutex mutex;
  std::set<const std::string*> kept;
  std::atomic<bool> ended = false;
};

class ThreadCheck final : public StreamLayer {
 public:
  ThreadCheck(std::unique_ptr<Stream> inner, asio::io_context& home, InnerCalls& calls)
      : StreamLayer(std::move(inner)), home_(home), calls_(calls) {}
  ~ThreadCheck() override {
    Check();
    calls_.ended = true;
  }
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    Check();
    const std::size_t n = co_await inner_->ReadSome(buffer, ec);
    calls_.read += n;
    co_return n;
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    Check();
    return inner_->WriteAll(buffer, ec);
  }
  asio::awaitable<void> WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) override {
    Check();
    {
      std::lock_guard lock(calls_.mutex);
      calls_.kept.insert(bytes.get());
    }
    return inner_->WriteAll(asio::buffer(*bytes), ec);
  }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    Check();
    return inner_->ShutdownWrite(ec);
  }
  void Close() override {
    Check();
    inner_->Close();
  }

 private:
  void Check() {
    if (!home_.get_executor().running_in_this_thread()) ++calls_.strays;
  }
  asio::io_context& home_;
  InnerCalls& calls_;
};

// Lends what it reads, as a user-space stack's connection does: in three
// pieces of its own memory, which must go at home.
class Lender final : public StreamLayer, public LendingStream {
 public:
  Lender(std::unique_ptr<Stream> inner, asio::io_context& home, InnerCalls& calls)
      : StreamLayer(std::move(inner)), home_(home), calls_(calls) {}
  asio::awaitable<LentBytes> ReadLent(std::size_t most, error_code& ec) override {
    auto bytes = std::make_shared<Bytes>(home_, calls_);
    bytes->data.resize(most);
    bytes->data.resize(co_await inner_->ReadSome(asio::buffer(bytes->data), ec));
    const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes->data.data()), bytes->data.size());
    LentBytes lent{.size = all.size()};
    const std::size_t third = all.size() / 3;
    lent.pieces = {all.first(third), all.subspan(third, third), all.subspan(2 * third)};
    lent.keep = std::move(bytes);
    co_return lent;
  }

 private:
  // Lent memory, counted a stray when it goes off the home thread.
  struct Bytes {
    Bytes(asio::io_context& home, InnerCalls& calls) : home(home), calls(calls) {}
    ~Bytes() {
      if (!home.get_executor().running_in_this_thread()) ++calls.strays;
    }
    asio::io_context& home;
    InnerCalls& calls;
    std::string data;
  };
  asio::io_context& home_;
  InnerCalls& calls_;
};

// A home thread with a memory stream pair: the near end, pinned, is used
// on the test's own loop; the far end stays home. The near end lends what
// it reads, when asked to.
struct Rig {
  explicit Rig(bool lending = false) {
    auto [near, far_end] = testing::MakeMemoryStreamPair(home.get_executor());
    far = std::move(far_end);
    std::unique_ptr<Stream> checked = std::make_unique<ThreadCheck>(std::move(near), home, inner);
    if (lending) checked = std::make_unique<Lender>(std::move(checked), home, inner);
    stream = std::make_unique<PinnedStream>(std::move(checked), stream_home);
    thread = std::thread([this] { home.run(); });
  }
  ~Rig() {
    // The inner stream's end, then the home thread's.
    stream.reset();
    asio::post(home, [this] { home.stop(); });
    thread.join();
    stream_home->Retire();
  }
  // Runs the test's loop until `task` ended, at most 5 s.
  void Run(std::function<asio::awaitable<void>()> task) {
    bool done = false;
    asio::co_spawn(user, std::move(task), [&](std::exception_ptr e) {
      done = true;
      Rethrow(e);
    });
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done && std::chrono::steady_clock::now() < give_up) user.run_one_for(10ms);
    EXPECT_TRUE(done) << "the task did not end within 5 s";
  }
  bool ResumedHere() { return user.get_executor().running_in_this_thread(); }
  // Waits up to 500 ms for the inner stream's end.
  bool InnerEnded() {
    for (int i = 0; i < 500 && !inner.ended; ++i) std::this_thread::sleep_for(1ms);
    return inner.ended;
  }

  asio::io_context home{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_home = asio::make_work_guard(home);
  asio::io_context user{1};
  std::shared_ptr<StreamHome> stream_home = std::make_shared<StreamHome>(home.get_executor());
  std::unique_ptr<Stream> far;  // used on the home thread only
  InnerCalls inner;
  std::unique_ptr<PinnedStream> stream;
  std::thread thread;
};

// Sends back what the far end reads until its end, then ends too.
asio::awaitable<void> Echo(Stream& far) {
  char buffer[1024];
  error_code ec;
  while (!ec) {
    std::size_t n = co_await far.ReadSome(asio::buffer(buffer), ec);
    if (n > 0) co_await far.WriteAll(asio::buffer(buffer, n), ec);
  }
  co_await far.ShutdownWrite(ec);
}

TEST(PinnedStreamTest, CallsRunOnTheHomeThreadAndTheirCallersResumeOnTheirOwn) {
  Rig rig;
  asio::co_spawn(rig.home, Echo(*rig.far), Rethrow);
  std::string echoed;
  error_code end;
  bool always_here = true;
  rig.Run([&]() -> asio::awaitable<void> {
    error_code ec;
    co_await rig.stream->WriteAll(asio::buffer(std::string_view("ping")), ec);
    always_here &= rig.ResumedHere();
    co_await rig.stream->ShutdownWrite(ec);
    always_here &= rig.ResumedHere();
    char buffer[64];
    while (!ec) {
      std::size_t n = co_await rig.stream->ReadSome(asio::buffer(buffer), ec);
      always_here &= rig.ResumedHere();
      echoed.append(buffer, n);
    }
    end = ec;
  });
  EXPECT_EQ(echoed, "ping");
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_TRUE(always_here);

  rig.stream.reset();
  EXPECT_TRUE(rig.InnerEnded()) << "the inner stream was never ended";
  EXPECT_EQ(rig.inner.strays, 0) << "calls of the inner stream ran off its home thread";
}

// Takes what the far end reads until its end, at home.
asio::awaitable<void> Collect(Stream& far, std::string& collected, std::atomic<bool>& done) {
  char buffer[16 * 1024];
  error_code ec;
  while (!ec) collected.append(buffer, co_await far.ReadSome(asio::buffer(buffer), ec));
  done = true;
}

// Numbers in a row, so that a byte lost, doubled or moved shows.
std::string Counting(std::size_t at_least) {
  std::string bytes;
  for (int i = 0; bytes.size() < at_least; ++i) bytes += std::to_string(i) + ',';
  return bytes;
}

// Writes copied and writes handed over, short ones (joined) and large
// ones, beyond what the queue holds.
TEST(PinnedStreamTest, WritesBeyondTheQueueComeOutWholeAndInOrder) {
  Rig rig;
  std::string collected;
  std::atomic<bool> collected_all = false;
  asio::co_spawn(rig.home, Collect(*rig.far, collected, collected_all), Rethrow);
  const std::string sent = Counting(3 * 1024 * 1024);
  std::vector<const std::string*> handed_large;
  error_code ec;
  rig.Run([&]() -> asio::awaitable<void> {
    constexpr std::size_t kSizes[] = {64 * 1024, 100, 300 * 1024, 7, 2000};
    std::size_t pos = 0;
    for (int i = 0; pos < sent.size() && !ec; ++i) {
      const std::string_view bytes = std::string_view(sent).substr(pos, kSizes[i % std::size(kSizes)]);
      pos += bytes.size();
      if (i % 2 == 0) {
        co_await rig.stream->WriteAll(asio::buffer(bytes), ec);
        continue;
      }
      auto owned = std::make_shared<const std::string>(bytes);
      if (bytes.size() > 16 * 1024) handed_large.push_back(owned.get());
      co_await rig.stream->WriteOwned(std::move(owned), ec);
    }
    if (!ec) co_await rig.stream->ShutdownWrite(ec);
  });
  EXPECT_FALSE(ec) << ec.message();
  for (int i = 0; i < 500 && !collected_all; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(collected_all);
  EXPECT_EQ(collected.size(), sent.size());
  EXPECT_TRUE(collected == sent) << "the bytes came out changed or out of order";
  std::lock_guard lock(rig.inner.mutex);
  for (const std::string* bytes : handed_large)
    EXPECT_TRUE(rig.inner.kept.contains(bytes)) << "a large write was copied";
}

TEST(PinnedStreamTest, AWriteThatFailsAtHomeFailsTheNextCall) {
  Rig rig;
  asio::post(rig.home, [&] { rig.far->Close(); });
  error_code write_error, shutdown_error;
  rig.Run([&]() -> asio::awaitable<void> {
    asio::steady_timer pause(rig.user, 20ms);
    error_code ignored;
    co_await pause.async_wait(Capture(ignored));
    co_await rig.stream->WriteAll(asio::buffer(std::string_view("lost")), write_error);
    co_await rig.stream->ShutdownWrite(shutdown_error);
  });
  // The write was queued before it failed; the shutdown waits for it.
  EXPECT_FALSE(write_error) << write_error.message();
  EXPECT_EQ(shutdown_error, asio::error::connection_reset);
}

TEST(PinnedStreamTest, ACloseFromTheCallersThreadEndsAReadInProgress) {
  Rig rig;
  error_code read_error;
  rig.Run([&]() -> asio::awaitable<void> {
    asio::steady_timer pause(rig.user, 20ms);
    asio::co_spawn(
        rig.user,
        [&]() -> asio::awaitable<void> {
          error_code ignored;
          co_await pause.async_wait(Capture(ignored));
          rig.stream->Close();
        },
        Rethrow);
    char buffer[64];
    co_await rig.stream->ReadSome(asio::buffer(buffer), read_error);
  });
  EXPECT_EQ(read_error, asio::error::operation_aborted);
  EXPECT_EQ(rig.inner.strays, 0);
}

// Bytes read ahead into the home's buffers, or lent by the inner stream.
class ReadAheadTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadAheadTest, BytesComeOutWholeAndInOrderBeforeTheEnd) {
  Rig rig(GetParam());
  const std::string sent = Counting(3 * 1024 * 1024);
  asio::post(rig.home, [&] {
    asio::co_spawn(
        rig.home,
        [&]() -> asio::awaitable<void> {
          error_code ec;
          co_await rig.far->WriteAll(asio::buffer(sent), ec);
          co_await rig.far->ShutdownWrite(ec);
        },
        Rethrow);
  });
  std::string received;
  std::size_t read_ahead_unread = 0;
  error_code end;
  rig.Run([&]() -> asio::awaitable<void> {
    char buffer[700 * 1024];
    error_code ec;
    received.append(buffer, co_await rig.stream->ReadSome(asio::buffer(buffer, 1), ec));
    // The caller takes nothing for a while: the home reads a few buffers
    // ahead, not all there is.
    asio::steady_timer pause(rig.user, 50ms);
    error_code ignored;
    co_await pause.async_wait(Capture(ignored));
    read_ahead_unread = rig.inner.read - received.size();
    // Reads of sizes that end inside, and reach across, what came in one go.
    for (std::size_t size = 1000; !ec; size = size * 3 % sizeof buffer + 1) {
      received.append(buffer, co_await rig.stream->ReadSome(asio::buffer(buffer, size), ec));
    }
    end = ec;
  });
  EXPECT_LE(read_ahead_unread, 3 * ReadBuffer::kLargeSize) << "the home read on while the caller took nothing";
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes came out changed or out of order";
  rig.stream.reset();
  EXPECT_TRUE(rig.InnerEnded());
  EXPECT_EQ(rig.inner.strays, 0) << "the inner stream was used, or its lent memory let go, off its home thread";
}

INSTANTIATE_TEST_SUITE_P(PinnedStreamTest, ReadAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lent" : "Copied"; });

TEST(PinnedStreamTest, TheStreamsEndEndsTheInnerStreamWhileAReadAheadWaits) {
  Rig rig;
  asio::post(rig.home, [&] {
    asio::co_spawn(
        rig.home,
        [&]() -> asio::awaitable<void> {
          error_code ec;
          co_await rig.far->WriteAll(asio::buffer(std::string_view("x")), ec);
        },
        Rethrow);
  });
  std::size_t n = 0;
  rig.Run([&]() -> asio::awaitable<void> {
    char buffer[64];
    error_code ec;
    n = co_await rig.stream->ReadSome(asio::buffer(buffer), ec);
  });
  EXPECT_EQ(n, 1u);
  // The home now waits for more from the far end, which sends nothing.
  rig.stream.reset();
  EXPECT_TRUE(rig.InnerEnded()) << "the inner stream outlived its pinned stream";
}

}  // namespace
}  // namespace pellora::net
