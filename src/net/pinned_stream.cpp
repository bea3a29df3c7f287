#include "net/pinned_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellora::net {

namespace {

// Bytes of one stream that may wait to be written at home.
constexpr std::size_t kQueueLimit = 512 * 1024;

}  // namespace

// What the caller queued and the home has not written yet.
struct PinnedStream::Outbox {
  explicit Outbox(const asio::any_io_executor& home) : progress(home) {}
  std::mutex mutex;  // guards the members up to `error`
  std::string queued;
  bool draining = false;        // a drain runs at home, or is about to
  bool orphaned = false;        // the stream went while the drain ran: the drain ends the inner stream
  error_code error;             // of the first write that failed
  asio::steady_timer progress;  // at home: cancelled when the drain took bytes or ended
};

void StreamHome::Retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
  inner_.clear();
}

Stream& StreamHome::Adopt(std::unique_ptr<Stream> inner) {
  Stream& stream = *inner;
  inner_.emplace(&stream, std::move(inner));
  return stream;
}

template <typename Work>
void StreamHome::Post(Work work) {
  std::lock_guard lock(mutex_);
  if (!retired_) asio::post(executor_, std::move(work));
}

void StreamHome::Spawn(asio::awaitable<void> task) {
  std::lock_guard lock(mutex_);
  if (!retired_) asio::co_spawn(executor_, std::move(task), asio::detached);
}

PinnedStream::PinnedStream(std::unique_ptr<Stream> inner, std::shared_ptr<StreamHome> home)
    : home_(std::move(home)),
      inner_(home_->Adopt(std::move(inner))),
      outbox_(std::make_shared<Outbox>(home_->executor())) {}

PinnedStream::~PinnedStream() {
  // The outbox goes at home too, where its timer belongs.
  home_->Post([home = home_, inner = &inner_, box = std::move(outbox_)] {
    std::lock_guard lock(box->mutex);
    if (box->draining) {
      box->orphaned = true;
    } else {
      home->inner_.erase(inner);
    }
  });
}

asio::awaitable<void> PinnedStream::Drain(std::shared_ptr<StreamHome> home, Stream* inner,
                                          std::shared_ptr<Outbox> box) {
  std::string batch;
  error_code ec;
  bool orphaned = false;
  while (true) {
    {
      // Ends in the same hold of the lock that finds the queue empty, so
      // that a write queued after it starts a drain of its own.
      std::lock_guard lock(box->mutex);
      if (ec) box->error = ec;
      if (ec || box->queued.empty()) {
        std::string().swap(box->queued);  // an idle stream keeps no buffer
        box->draining = false;
        orphaned = box->orphaned;
        break;
      }
      batch.swap(box->queued);
    }
    box->progress.cancel();
    co_await inner->WriteAll(asio::buffer(batch), ec);
    batch.clear();
  }
  box->progress.cancel();
  if (orphaned) home->inner_.erase(inner);
}

asio::awaitable<void> PinnedStream::WaitAtHome(std::shared_ptr<Outbox> box, bool (*done)(const Outbox&)) {
  bool waiting = true;
  while (waiting) {
    {
      std::lock_guard lock(box->mutex);
      waiting = !done(*box);
    }
    if (!waiting) break;
    box->progress.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await box->progress.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<std::size_t> PinnedStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  co_return co_await asio::co_spawn(
      home_->executor(), [&] { return inner_.ReadSome(buffer, ec); }, asio::use_awaitable);
}

asio::awaitable<void> PinnedStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  const std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
  while (true) {
    bool queued = false;
    bool start = false;
    {
      std::lock_guard lock(outbox_->mutex);
      ec = outbox_->error;
      if (!ec && outbox_->queued.size() < kQueueLimit) {
        outbox_->queued.append(bytes);
        queued = true;
        start = !std::exchange(outbox_->draining, true);
      }
    }
    if (ec) co_return;
    if (queued) {
      if (start) home_->Spawn(Drain(home_, &inner_, outbox_));
      co_return;
    }
    auto room = [](const Outbox& box) { return box.queued.size() < kQueueLimit || !box.draining; };
    asio::awaitable<void> wait = WaitAtHome(outbox_, room);
    co_await asio::co_spawn(home_->executor(), std::move(wait), asio::use_awaitable);
  }
}

asio::awaitable<void> PinnedStream::ShutdownWrite(error_code& ec) {
  co_await asio::co_spawn(
      home_->executor(),
      [&]() -> asio::awaitable<void> {
        asio::awaitable<void> drained = WaitAtHome(outbox_, [](const Outbox& box) { return !box.draining; });
        co_await std::move(drained);
        {
          std::lock_guard lock(outbox_->mutex);
          ec = outbox_->error;
        }
        if (!ec) co_await inner_.ShutdownWrite(ec);
      },
      asio::use_awaitable);
}

void PinnedStream::Close() {
  home_->Post([inner = &inner_] { inner->Close(); });
}

}  // namespace pellora::net
