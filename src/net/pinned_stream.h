#pragma once

// Streams that belong to one thread (their home: a user-space stack's,
// whose state has no locks) used by coroutines on other threads. Each call
// of a PinnedStream runs its inner stream's call on the home executor, and
// the caller resumes on its own. The home owns the inner streams: Close
// and a PinnedStream's end are posted there.
//
// Writes go behind: WriteAll queues a copy and returns while the queue is
// short, and the home writes the queue out in order, so the caller reads
// its next bytes meanwhile instead of waiting a round trip between the
// threads; WriteOwned queues the caller's bytes themselves. Large writes
// are handed to the inner stream to keep (WriteOwned), and the memory of
// the copies is reused once it lets them go. A write that fails at home
// fails the next write or ShutdownWrite; ShutdownWrite waits for the queue
// to be written.
//
// Reads go ahead: from the first ReadSome on, the home reads on into a
// few buffers of its own (or takes what an inner LendingStream lends, which
// leaves the copy to the caller's thread) while the caller takes what
// came, so that a busy home does not hold up each read of the caller by a
// round trip. The end of the inner stream (eof or an error) comes after
// the bytes read before it. Reading ahead stops while the buffers are
// full: the inner stream's own flow control then holds the sender back.
//
// A call in progress is owned by the home executor and completes on the
// caller's. So the home goes in this order: the callers' threads stop,
// then the home's thread, then Retire ends the inner streams in place,
// then the home executor's context may go, and last the callers'
// executors' contexts (the calls still queued there own nothing of the
// home any more).

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/buffer_pool.h"
#include "net/stream.h"

namespace pellora::net {

class StreamHome {
 public:
  explicit StreamHome(asio::any_io_executor executor);
  StreamHome(const StreamHome&) = delete;
  StreamHome& operator=(const StreamHome&) = delete;

  const asio::any_io_executor& executor() const { return executor_; }
  // Ends every inner stream here and now, once no thread runs the home
  // executor any more; pinned streams then post nothing home.
  void Retire();

 private:
  friend class PinnedStream;
  // Takes `inner` in; on the home executor.
  Stream& Adopt(std::unique_ptr<Stream> inner);
  // Posts `work` home unless retired; any thread.
  template <typename Work>
  void Post(Work work);
  // Starts `task` at home unless retired; any thread.
  void Spawn(asio::awaitable<void> task);

  asio::any_io_executor executor_;
  // The rooms of the pinned streams' large writes, reused once the inner
  // streams are done with them.
  std::shared_ptr<BufferPool> write_buffers_;
  std::mutex mutex_;  // keeps a post from racing Retire
  bool retired_ = false;
  std::unordered_map<Stream*, std::unique_ptr<Stream>> inner_;  // on the home executor, or once retired
};

class PinnedStream final : public Stream {
 public:
  // Made on the home executor, which `inner` belongs to.
  PinnedStream(std::unique_ptr<Stream> inner, std::shared_ptr<StreamHome> home);
  // Posts the inner stream's end home; any thread.
  ~PinnedStream() override;
  PinnedStream(const PinnedStream&) = delete;
  PinnedStream& operator=(const PinnedStream&) = delete;

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) override;
  std::shared_ptr<BufferPool> WriteRooms() override { return home_->write_buffers_; }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  // Posts the inner stream's Close home; calls in progress, and reads
  // after it, fail with operation_aborted.
  void Close() override;

 private:
  struct Queues;
  static asio::awaitable<void> Drain(std::shared_ptr<StreamHome> home, Stream* inner, std::shared_ptr<Queues> queues);
  // Reads into buffers of its own, or takes what `lending` (the inner
  // stream, when it lends) lends.
  static asio::awaitable<void> ReadAhead(std::shared_ptr<StreamHome> home, Stream* inner, LendingStream* lending,
                                         std::shared_ptr<Queues> queues);
  // At home, once the stream is gone: ends the inner stream when no drain
  // needs it any more, and lets it go when no task at home uses it.
  static void Settle(StreamHome& home, Stream* inner, Queues& queues);
  // Queues `bytes` once the queue has room; `own` holds them, unless they
  // are short enough to be joined to the write before.
  asio::awaitable<void> Queue(std::string_view bytes, std::shared_ptr<const std::string> own, error_code& ec);
  // Returns at home once `done` holds for the queues, checked again each
  // time the timer `moved` is cancelled.
  static asio::awaitable<void> WaitAtHome(std::shared_ptr<Queues> queues, asio::steady_timer Queues::*moved,
                                          bool (*done)(const Queues&));

  std::shared_ptr<StreamHome> home_;
  Stream& inner_;           // owned by home_
  LendingStream* lending_;  // the inner stream, when it lends what it received
  std::shared_ptr<Queues> queues_;
};

}  // namespace pellora::net
