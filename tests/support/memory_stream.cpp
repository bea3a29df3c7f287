#include "support/memory_stream.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

#include "net/capture.h"

namespace pellora::testing {

// One direction of the pair: bytes written by one side for the other.
struct Direction {
  explicit Direction(const asio::any_io_executor& executor) : wake(executor) {}
  std::string bytes;
  bool shut = false;        // the writer has shut down its side
  asio::steady_timer wake;  // cancelled to wake a waiting reader
};

struct MemoryStream::Pair {
  explicit Pair(const asio::any_io_executor& executor) : towards{Direction(executor), Direction(executor)} {}
  Direction towards[2];             // towards[i]: what side i reads
  bool closed[2] = {false, false};  // closed[i]: side i was closed
};

MemoryStream::~MemoryStream() { Close(); }

asio::awaitable<std::size_t> MemoryStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  Direction& in = pair_->towards[side_];
  auto ended = [&] { return pair_->closed[side_] || pair_->closed[1 - side_] || in.shut; };
  while (in.bytes.empty() && !ended()) {
    in.wake.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await in.wake.async_wait(net::Capture(ignored));
  }
  ec = {};
  if (pair_->closed[side_]) {
    ec = asio::error::operation_aborted;
    co_return 0;
  }
  if (in.bytes.empty()) {  // the peer shut its side or closed: an orderly end
    ec = asio::error::eof;
    co_return 0;
  }
  std::size_t n = std::min(buffer.size(), in.bytes.size());
  std::memcpy(buffer.data(), in.bytes.data(), n);
  in.bytes.erase(0, n);
  co_return n;
}

asio::awaitable<void> MemoryStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  Direction& out = pair_->towards[1 - side_];
  ec = {};
  if (pair_->closed[side_]) {
    ec = asio::error::operation_aborted;
  } else if (pair_->closed[1 - side_]) {
    ec = asio::error::connection_reset;
  } else if (out.shut) {
    ec = asio::error::broken_pipe;
  } else {
    out.bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    out.wake.cancel();
  }
  co_return;
}

asio::awaitable<void> MemoryStream::ShutdownWrite(error_code& ec) {
  ec = pair_->closed[side_] ? asio::error::operation_aborted : error_code();
  pair_->towards[1 - side_].shut = true;
  pair_->towards[1 - side_].wake.cancel();
  co_return;
}

void MemoryStream::Close() {
  pair_->closed[side_] = true;
  for (auto& direction : pair_->towards) direction.wake.cancel();
}

bool MemoryStream::closed() const { return pair_->closed[side_]; }

std::pair<std::unique_ptr<MemoryStream>, std::unique_ptr<MemoryStream>> MakeMemoryStreamPair(
    const asio::any_io_executor& executor) {
  auto pair = std::make_shared<MemoryStream::Pair>(executor);
  return {std::make_unique<MemoryStream>(pair, 0), std::make_unique<MemoryStream>(pair, 1)};
}

}  // namespace pellora::testing
