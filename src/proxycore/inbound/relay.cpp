#include "proxycore/inbound/relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <vector>

#include "proxycore/net/capture.h"

namespace pellora::proxycore::inbound {
namespace {

// Buffers start small, so thousands of quiet connections cost little, and
// double up to the large size while reads keep filling them (bulk
// transfers need fewer, larger system calls).
constexpr std::size_t kBufferSize = 16 * 1024;
constexpr std::size_t kLargeBufferSize = 256 * 1024;
constexpr auto kIdleLimit = std::chrono::minutes(30);
// Once one direction has ended, the other may stay quiet this long. Proxy
// protocols cannot always pass a half-close on, so a server would otherwise
// keep the connection open until the long limit.
constexpr auto kHalfClosedIdleLimit = std::chrono::seconds(10);

struct Shared {
  explicit Shared(asio::any_io_executor ex) : upload_done(ex), idle(ex) {}
  asio::steady_timer upload_done;  // cancelled when the upload direction ends
  asio::steady_timer idle;
  bool upload_finished = false;
  bool closed = false;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration idle_limit = kIdleLimit;

  void DirectionEnded() {
    idle_limit = kHalfClosedIdleLimit;
    idle.cancel();  // the watchdog re-arms with the shorter limit
  }
};

enum class Direction { kUpload, kDownload };

asio::awaitable<void> Copy(Stream& from, Stream& to, Direction direction, stats::Connection& c,
                           stats::ConnectionTable& table, Shared& shared) {
  std::vector<char> buffer(kBufferSize);
  while (true) {
    error_code ec;
    std::size_t n = co_await from.ReadSome(asio::buffer(buffer), ec);
    if (ec == asio::error::eof) {
      error_code ignored;
      co_await to.ShutdownWrite(ignored);
      shared.DirectionEnded();
      co_return;
    }
    if (!ec && n > 0) {
      shared.last_activity = std::chrono::steady_clock::now();
      if (direction == Direction::kUpload)
        table.CountUpload(c, n);
      else
        table.CountDownload(c, n);
      co_await to.WriteAll(asio::buffer(buffer.data(), n), ec);
      if (n == buffer.size() && buffer.size() < kLargeBufferSize) buffer.resize(buffer.size() * 2);
    }
    if (ec) {
      shared.closed = true;
      from.Close();
      to.Close();
      co_return;
    }
  }
}

asio::awaitable<void> WatchIdle(std::shared_ptr<Shared> shared, Stream& client, Stream& remote) {
  while (!shared->closed) {
    shared->idle.expires_at(shared->last_activity + shared->idle_limit);
    error_code ec;
    co_await shared->idle.async_wait(net::Capture(ec));
    if (shared->closed) co_return;
    if (ec) continue;  // re-armed with another limit
    if (std::chrono::steady_clock::now() - shared->last_activity >= shared->idle_limit) {
      shared->closed = true;
      client.Close();
      remote.Close();
    }
  }
}

}  // namespace

asio::awaitable<void> Relay(Stream& client, Stream& remote, stats::Connection& c, stats::ConnectionTable& table) {
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(executor);
  c.close = [&client, &remote, shared] {
    shared->closed = true;
    client.Close();
    remote.Close();
  };
  asio::co_spawn(executor, Copy(client, remote, Direction::kUpload, c, table, *shared), [shared](std::exception_ptr) {
    shared->upload_finished = true;
    shared->upload_done.cancel();
  });
  asio::co_spawn(executor, WatchIdle(shared, client, remote), [](std::exception_ptr) {});
  co_await Copy(remote, client, Direction::kDownload, c, table, *shared);
  if (!shared->upload_finished) {
    shared->upload_done.expires_at(std::chrono::steady_clock::time_point::max());
    {
      error_code ignored;
      co_await shared->upload_done.async_wait(net::Capture(ignored));
    }
  }
  shared->closed = true;
  shared->idle.cancel();
  c.close = nullptr;
  client.Close();
  remote.Close();
}

}  // namespace pellora::proxycore::inbound
