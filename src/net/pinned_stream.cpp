#include "net/pinned_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "net/read_buffer.h"

namespace pellora::net {

namespace {

// Bytes of one stream that may wait to be written at home. The drain
// takes what is queued in one go and writes it while the caller queues
// the next: with a much shorter queue, a fast download waits for room;
// with a longer one, the bytes have left the processors' caches by the
// time the home sends them, and the device's copy of them slows down.
constexpr std::size_t kQueueLimit = 512 * 1024;
// Queued writes up to this size together are joined into one.
constexpr std::size_t kJoinedWrite = 16 * 1024;
// Buffers one stream may have read ahead and not yet taken by the caller.
constexpr std::size_t kBuffersAhead = 2;
// Rooms of large writes kept for reuse, for all the streams of a home
// (the copies WriteAll makes, and the rooms writers read into and hand
// over), and the least room one must have to be kept: most of a bulk
// transfer's writes are a whole read buffer.
constexpr std::size_t kSpareWrites = 16;
constexpr std::size_t kSpareWriteRoom = ReadBuffer::kLargeSize / 2;

}  // namespace

// The bytes between the caller and the home: what the caller queued and
// the home has not written yet, and what the home read ahead and the
// caller has not taken yet.
struct PinnedStream::Queues {
  // Bytes read ahead, in pieces: of `buffer`, or lent by the inner stream
  // and kept by `lent`.
  struct Arrival {
    std::vector<std::span<const uint8_t>> pieces;
    std::size_t size = 0;
    std::optional<ReadBuffer> buffer;
    std::shared_ptr<const void> lent;

    // Copies the bytes from `offset` on into `to`, as many as fit.
    std::size_t CopyOut(std::size_t offset, asio::mutable_buffer to) const {
      auto* out = static_cast<uint8_t*>(to.data());
      std::size_t copied = 0;
      for (std::span<const uint8_t> piece : pieces) {
        if (copied == to.size()) break;
        if (offset >= piece.size()) {
          offset -= piece.size();
          continue;
        }
        const std::size_t n = std::min(piece.size() - offset, to.size() - copied);
        std::memcpy(out + copied, piece.data() + offset, n);
        copied += n;
        offset = 0;
      }
      return copied;
    }
  };

  explicit Queues(const asio::any_io_executor& home) : written(home), came(home) {}

  // The buffer the next read ahead goes into; under the lock.
  ReadBuffer Spare() {
    if (spare.empty()) return ReadBuffer();
    ReadBuffer buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
  }

  // Whether a read ahead is to start now: none runs, the reads have not
  // ended and there is room; if so it counts as running. Under the lock.
  bool StartReading() {
    const bool start = !reading && !read_end && arrived.size() < kBuffersAhead;
    reading = reading || start;
    return start;
  }

  // The first `n` bytes not taken yet were taken; under the lock. An
  // arrival taken whole goes: its buffer back for reuse; its lent bytes,
  // which must be let go at home, are returned.
  std::shared_ptr<const void> Took(std::size_t n) {
    Arrival& first = arrived.front();
    first_taken += n;
    if (first_taken < first.size) return nullptr;
    if (first.buffer) {
      first.buffer->Used(first.size);  // the next read ahead's size follows this one's
      if (spare.size() < kBuffersAhead) spare.push_back(std::move(*first.buffer));
    }
    std::shared_ptr<const void> lent = std::move(first.lent);
    arrived.pop_front();
    first_taken = 0;
    return lent;
  }

  std::mutex mutex;  // guards the members up to `orphaned`
  // Writes, in order. Short ones are joined: `open` is the last of them
  // while the drain has not taken it yet.
  std::deque<std::shared_ptr<const std::string>> queued;
  std::string* open = nullptr;
  std::size_t queued_bytes = 0;
  bool draining = false;   // a drain runs at home, or is about to
  error_code write_error;  // of the first write that failed
  // Reads.
  std::deque<Arrival> arrived;
  std::size_t first_taken = 0;
  std::vector<ReadBuffer> spare;
  bool reading = false;   // a read ahead runs at home, or is about to
  error_code read_end;    // eof or the error the reads ended with, after `arrived`
  bool closed = false;    // Close was called: reads fail
  bool orphaned = false;  // the stream went: the last task at home lets the inner stream go
  // At home: cancelled when the drain took bytes or ended, and when the
  // read ahead brought bytes or ended.
  asio::steady_timer written;
  asio::steady_timer came;
};

StreamHome::StreamHome(asio::any_io_executor executor)
    : executor_(std::move(executor)), write_buffers_(std::make_shared<BufferPool>(kSpareWrites, kSpareWriteRoom)) {}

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
      lending_(dynamic_cast<LendingStream*>(&inner_)),
      queues_(std::make_shared<Queues>(home_->executor())) {}

PinnedStream::~PinnedStream() {
  // The queues go at home too, where their timers belong.
  home_->Post([home = home_, inner = &inner_, queues = std::move(queues_)] {
    {
      std::lock_guard lock(queues->mutex);
      queues->orphaned = true;
    }
    Settle(*home, inner, *queues);
  });
}

void PinnedStream::Settle(StreamHome& home, Stream* inner, Queues& queues) {
  bool close = false;
  bool let_go = false;
  {
    std::lock_guard lock(queues.mutex);
    if (!queues.orphaned) return;
    close = !queues.draining;
    let_go = close && !queues.reading;
  }
  if (let_go) {
    home.inner_.erase(inner);
  } else if (close) {
    inner->Close();  // ends the read ahead, which settles again
  }
}

asio::awaitable<void> PinnedStream::Drain(std::shared_ptr<StreamHome> home, Stream* inner,
                                          std::shared_ptr<Queues> queues) {
  std::deque<std::shared_ptr<const std::string>> batch;
  error_code ec;
  while (true) {
    {
      // Ends in the same hold of the lock that finds the queue empty, so
      // that a write queued after it starts a drain of its own.
      std::lock_guard lock(queues->mutex);
      if (ec) queues->write_error = ec;
      if (ec || queues->queued.empty()) {
        std::deque<std::shared_ptr<const std::string>>().swap(queues->queued);  // an idle stream keeps no buffer
        queues->open = nullptr;
        queues->queued_bytes = 0;
        queues->draining = false;
        break;
      }
      batch.swap(queues->queued);
      queues->open = nullptr;
      queues->queued_bytes = 0;
    }
    queues->written.cancel();
    // The inner stream takes each write's bytes: a stack's connection
    // sends them without a copy of its own.
    for (std::shared_ptr<const std::string>& bytes : batch) {
      if (!ec) co_await inner->WriteOwned(std::move(bytes), ec);
    }
    batch.clear();
  }
  queues->written.cancel();
  Settle(*home, inner, *queues);
}

asio::awaitable<void> PinnedStream::ReadAhead(std::shared_ptr<StreamHome> home, Stream* inner, LendingStream* lending,
                                              std::shared_ptr<Queues> queues) {
  while (true) {
    Queues::Arrival arrival;
    error_code ec;
    if (lending != nullptr) {
      LentBytes lent = co_await lending->ReadLent(ReadBuffer::kLargeSize, ec);
      arrival.pieces = std::move(lent.pieces);
      arrival.size = lent.size;
      arrival.lent = std::move(lent.keep);
    } else {
      {
        std::lock_guard lock(queues->mutex);
        arrival.buffer = queues->Spare();
      }
      arrival.size = co_await inner->ReadSome(arrival.buffer->space(), ec);
      arrival.pieces.emplace_back(reinterpret_cast<const uint8_t*>(arrival.buffer->data()), arrival.size);
    }
    bool more = false;
    {
      // Stops in the same hold of the lock that finds the buffers full, so
      // that a take after it starts a read ahead of its own.
      std::lock_guard lock(queues->mutex);
      if (arrival.size > 0) queues->arrived.push_back(std::move(arrival));
      if (ec) queues->read_end = ec;
      more = !ec && !queues->closed && queues->arrived.size() < kBuffersAhead;
      queues->reading = more;
    }
    queues->came.cancel();
    if (!more) break;
  }
  Settle(*home, inner, *queues);
}

asio::awaitable<void> PinnedStream::WaitAtHome(std::shared_ptr<Queues> queues, asio::steady_timer Queues::*moved,
                                               bool (*done)(const Queues&)) {
  bool waiting = true;
  while (waiting) {
    {
      std::lock_guard lock(queues->mutex);
      waiting = !done(*queues);
    }
    if (!waiting) break;
    asio::steady_timer& timer = (*queues).*moved;
    timer.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<std::size_t> PinnedStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  ec = {};
  if (buffer.size() == 0) co_return 0;
  while (true) {
    Queues::Arrival* first = nullptr;
    std::size_t first_taken = 0;
    bool start = false;
    {
      std::lock_guard lock(queues_->mutex);
      if (queues_->closed) {
        ec = asio::error::operation_aborted;
        co_return 0;
      }
      if (!queues_->arrived.empty()) {
        first = &queues_->arrived.front();
        first_taken = queues_->first_taken;
      } else {
        ec = queues_->read_end;
        start = queues_->StartReading();
      }
    }
    std::size_t n = 0;
    if (first != nullptr) {
      // Only this caller takes from the arrivals, and the home adds behind
      // them: the first stays put while it is copied out of the lock.
      n = first->CopyOut(first_taken, buffer);
      std::shared_ptr<const void> lent;
      {
        std::lock_guard lock(queues_->mutex);
        lent = queues_->Took(n);
        start = queues_->StartReading();
      }
      if (lent) home_->Post([lent = std::move(lent)] {});  // the inner stream's memory goes at home
    }
    if (start) home_->Spawn(ReadAhead(home_, &inner_, lending_, queues_));
    if (n > 0 || ec) co_return n;
    auto came = [](const Queues& queues) {
      return !queues.arrived.empty() || queues.read_end || queues.closed || !queues.reading;
    };
    asio::awaitable<void> wait = WaitAtHome(queues_, &Queues::came, came);
    co_await asio::co_spawn(home_->executor(), std::move(wait), asio::use_awaitable);
  }
}

asio::awaitable<void> PinnedStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  const std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
  // A large write keeps bytes of its own, to hand on at home; they are
  // copied before the lock is taken, which the home's drain needs too.
  std::shared_ptr<const std::string> own;
  if (bytes.size() > kJoinedWrite) {
    std::string copy = home_->write_buffers_->Take();
    copy.assign(bytes);
    own = Pooled(home_->write_buffers_, std::move(copy));
  }
  co_await Queue(bytes, std::move(own), ec);
}

asio::awaitable<void> PinnedStream::WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) {
  // A short write is copied, to be joined to the write before if it can.
  std::shared_ptr<const std::string> own;
  if (bytes->size() > kJoinedWrite) own = bytes;
  co_await Queue(*bytes, std::move(own), ec);
}

asio::awaitable<void> PinnedStream::Queue(std::string_view bytes, std::shared_ptr<const std::string> own,
                                          error_code& ec) {
  while (true) {
    bool queued = false;
    bool start = false;
    {
      std::lock_guard lock(queues_->mutex);
      ec = queues_->write_error;
      if (!ec && queues_->queued_bytes < kQueueLimit) {
        std::string*& open = queues_->open;
        if (own) {
          queues_->queued.push_back(std::move(own));
          open = nullptr;
        } else if (open != nullptr && open->size() + bytes.size() <= kJoinedWrite) {
          open->append(bytes);  // short writes together make few writes at home
        } else {
          auto joined = std::make_shared<std::string>(bytes);
          open = joined.get();
          queues_->queued.push_back(std::move(joined));
        }
        queues_->queued_bytes += bytes.size();
        queued = true;
        start = !std::exchange(queues_->draining, true);
      }
    }
    if (ec) co_return;
    if (queued) {
      if (start) home_->Spawn(Drain(home_, &inner_, queues_));
      co_return;
    }
    auto room = [](const Queues& queues) { return queues.queued_bytes < kQueueLimit || !queues.draining; };
    asio::awaitable<void> wait = WaitAtHome(queues_, &Queues::written, room);
    co_await asio::co_spawn(home_->executor(), std::move(wait), asio::use_awaitable);
  }
}

asio::awaitable<void> PinnedStream::ShutdownWrite(error_code& ec) {
  co_await asio::co_spawn(
      home_->executor(),
      [&]() -> asio::awaitable<void> {
        asio::awaitable<void> drained =
            WaitAtHome(queues_, &Queues::written, [](const Queues& queues) { return !queues.draining; });
        co_await std::move(drained);
        {
          std::lock_guard lock(queues_->mutex);
          ec = queues_->write_error;
        }
        if (!ec) co_await inner_.ShutdownWrite(ec);
      },
      asio::use_awaitable);
}

void PinnedStream::Close() {
  {
    std::lock_guard lock(queues_->mutex);
    queues_->closed = true;
  }
  home_->Post([inner = &inner_, queues = queues_] {
    inner->Close();
    queues->came.cancel();  // a read waiting at home sees the close
  });
}

}  // namespace pellora::net
