// A stream of a home thread used from another thread: every call of the
// inner stream, and its end, runs on the home thread while the caller
// resumes on its own; queued writes come out whole and in order, and one
// that fails at home fails the next call; a Close from the caller's
// thread ends a read in progress.

#include "net/pinned_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <thread>

#include "net/capture.h"
#include "net/stream_layer.h"
#include "support/memory_stream.h"

namespace pellora::net {
namespace {

using namespace std::chrono_literals;

void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Counts the calls made off `home`'s thread, its own end included.
class ThreadCheck final : public StreamLayer {
 public:
  ThreadCheck(std::unique_ptr<Stream> inner, asio::io_context& home, std::atomic<int>& strays, std::atomic<bool>& ended)
      : StreamLayer(std::move(inner)), home_(home), strays_(strays), ended_(ended) {}
  ~ThreadCheck() override {
    Check();
    ended_ = true;
  }
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    Check();
    return inner_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    Check();
    return inner_->WriteAll(buffer, ec);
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
    if (!home_.get_executor().running_in_this_thread()) ++strays_;
  }
  asio::io_context& home_;
  std::atomic<int>& strays_;
  std::atomic<bool>& ended_;
};

// A home thread with a memory stream pair: the near end, pinned, is used
// on the test's own loop; the far end stays home.
struct Rig {
  Rig() {
    auto [near, far_end] = testing::MakeMemoryStreamPair(home.get_executor());
    far = std::move(far_end);
    auto checked = std::make_unique<ThreadCheck>(std::move(near), home, strays, inner_ended);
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

  asio::io_context home{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_home = asio::make_work_guard(home);
  asio::io_context user{1};
  std::shared_ptr<StreamHome> stream_home = std::make_shared<StreamHome>(home.get_executor());
  std::unique_ptr<Stream> far;  // used on the home thread only
  std::atomic<int> strays = 0;
  std::atomic<bool> inner_ended = false;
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
  for (int i = 0; i < 500 && !rig.inner_ended; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rig.inner_ended) << "the inner stream was never ended";
  EXPECT_EQ(rig.strays, 0) << "calls of the inner stream ran off its home thread";
}

// Takes what the far end reads until its end, at home.
asio::awaitable<void> Collect(Stream& far, std::string& collected, std::atomic<bool>& done) {
  char buffer[16 * 1024];
  error_code ec;
  while (!ec) collected.append(buffer, co_await far.ReadSome(asio::buffer(buffer), ec));
  done = true;
}

TEST(PinnedStreamTest, WritesBeyondTheQueueComeOutWholeAndInOrder) {
  Rig rig;
  std::string collected;
  std::atomic<bool> collected_all = false;
  asio::co_spawn(rig.home, Collect(*rig.far, collected, collected_all), Rethrow);
  std::string sent;
  for (int i = 0; sent.size() < 3 * 1024 * 1024; ++i) sent += std::to_string(i) + ',';
  error_code ec;
  rig.Run([&]() -> asio::awaitable<void> {
    for (std::size_t pos = 0; pos < sent.size() && !ec; pos += 64 * 1024) {
      co_await rig.stream->WriteAll(asio::buffer(std::string_view(sent).substr(pos, 64 * 1024)), ec);
    }
    if (!ec) co_await rig.stream->ShutdownWrite(ec);
  });
  EXPECT_FALSE(ec) << ec.message();
  for (int i = 0; i < 500 && !collected_all; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(collected_all);
  EXPECT_EQ(collected.size(), sent.size());
  EXPECT_TRUE(collected == sent) << "the bytes came out changed or out of order";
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
  EXPECT_EQ(rig.strays, 0);
}

}  // namespace
}  // namespace pellora::net
