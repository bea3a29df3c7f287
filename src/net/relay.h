#pragma once

// Copies bytes both ways between two streams until both directions have
// ended, reporting them to a meter. An orderly end of one direction is
// passed on as a half-close; an error on either side or a quiet spell past
// the idle limit closes both. Closing either stream from outside ends the
// relay. Runs on one thread (the executor of the calling coroutine); an
// exception in either direction ends the relay and is rethrown to the caller.
//
// The timer type is a parameter so that tests can run the idle limits on a
// clock of their own; the program uses the steady clock.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <memory>

#include "net/asio.h"
#include "net/capture.h"
#include "net/read_buffer.h"
#include "net/stream.h"

namespace pellora::net {

// Counts what the relay carries. Called on the relay's thread.
class RelayMeter {
 public:
  virtual ~RelayMeter() = default;
  virtual void Uploaded(std::size_t bytes) = 0;    // client to remote
  virtual void Downloaded(std::size_t bytes) = 0;  // remote to client
};

struct RelayLimits {
  std::chrono::nanoseconds idle = std::chrono::minutes(30);
  // Once one direction has ended, the other may stay quiet this long. Proxy
  // protocols cannot always pass a half-close on, so a server would otherwise
  // keep the connection open until the long limit.
  std::chrono::nanoseconds half_closed_idle = std::chrono::seconds(10);
};

template <class Timer = asio::steady_timer>
asio::awaitable<void> Relay(Stream& client, Stream& remote, RelayMeter& meter, RelayLimits limits = {});

namespace relay_detail {

template <class Timer>
struct Shared {
  using Clock = typename Timer::clock_type;
  Shared(asio::any_io_executor ex, RelayLimits limits)
      : upload_done(ex), idle(ex), limits(limits), idle_limit(limits.idle) {}
  Timer upload_done;  // cancelled when the upload direction ends
  Timer idle;
  RelayLimits limits;
  bool upload_finished = false;
  bool closed = false;
  std::exception_ptr escaped;  // from a coroutine the relay spawned
  typename Clock::time_point last_activity = Clock::now();
  std::chrono::nanoseconds idle_limit;

  void DirectionEnded() {
    idle_limit = limits.half_closed_idle;
    idle.cancel();  // the watchdog re-arms with the shorter limit
  }
};

enum class Direction { kUpload, kDownload };

template <class Timer>
asio::awaitable<void> Copy(Stream& from, Stream& to, Direction direction, RelayMeter& meter, Shared<Timer>& shared) {
  ReadBuffer buffer;
  // Bulk reads are handed over to a stream that keeps its writes, so
  // that it need not copy them.
  const std::shared_ptr<BufferPool> rooms = to.WriteRooms();
  while (true) {
    error_code ec;
    std::size_t n = co_await from.ReadSome(buffer.space(), ec);
    if (ec == asio::error::eof) {
      error_code ignored;
      co_await to.ShutdownWrite(ignored);
      shared.DirectionEnded();
      co_return;
    }
    if (!ec && n > 0) {
      shared.last_activity = Shared<Timer>::Clock::now();
      if (direction == Direction::kUpload)
        meter.Uploaded(n);
      else
        meter.Downloaded(n);
      if (rooms && buffer.size() == ReadBuffer::kLargeSize) {
        co_await to.WriteOwned(buffer.HandOver(n, rooms), ec);
      } else {
        co_await to.WriteAll(asio::buffer(buffer.data(), n), ec);
        buffer.Used(n);
      }
    }
    if (ec) {
      shared.closed = true;
      from.Close();
      to.Close();
      co_return;
    }
  }
}

template <class Timer>
asio::awaitable<void> WatchIdle(std::shared_ptr<Shared<Timer>> shared, Stream& client, Stream& remote) {
  using Clock = typename Shared<Timer>::Clock;
  while (!shared->closed) {
    auto limit = std::chrono::duration_cast<typename Clock::duration>(shared->idle_limit);
    shared->idle.expires_at(shared->last_activity + limit);
    error_code ec;
    co_await shared->idle.async_wait(Capture(ec));
    if (shared->closed) co_return;
    if (ec) continue;  // re-armed with another limit
    if (Clock::now() - shared->last_activity >= limit) {
      shared->closed = true;
      client.Close();
      remote.Close();
    }
  }
}

}  // namespace relay_detail

template <class Timer>
asio::awaitable<void> Relay(Stream& client, Stream& remote, RelayMeter& meter, RelayLimits limits) {
  using namespace relay_detail;
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared<Timer>>(executor, limits);
  asio::co_spawn(executor, Copy(client, remote, Direction::kUpload, meter, *shared),
                 [shared, &client, &remote](std::exception_ptr e) {
                   if (e) {
                     shared->escaped = e;
                     client.Close();
                     remote.Close();
                   }
                   shared->upload_finished = true;
                   shared->upload_done.cancel();
                 });
  // The watchdog can only throw while it arms its timer, that is while the
  // relay runs; what it throws is rethrown when the relay ends.
  asio::co_spawn(executor, WatchIdle(shared, client, remote), [shared](std::exception_ptr e) {
    if (e) shared->escaped = e;
  });
  std::exception_ptr download_escaped;
  try {
    co_await Copy(remote, client, Direction::kDownload, meter, *shared);
  } catch (...) {
    download_escaped = std::current_exception();
    client.Close();
    remote.Close();
  }
  if (!shared->upload_finished) {
    shared->upload_done.expires_at(Timer::clock_type::time_point::max());
    error_code ignored;
    co_await shared->upload_done.async_wait(Capture(ignored));
  }
  shared->closed = true;
  shared->idle.cancel();
  client.Close();
  remote.Close();
  if (download_escaped) std::rethrow_exception(download_escaped);
  if (shared->escaped) std::rethrow_exception(shared->escaped);
}

extern template asio::awaitable<void> Relay<asio::steady_timer>(Stream&, Stream&, RelayMeter&, RelayLimits);

}  // namespace pellora::net
