#pragma once

// Exact-length reads over a Stream, for protocol layers whose frames have a
// length known before they are read. Bytes read beyond a frame stay in the
// reader for the next call.

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::net {

class BufferedReader {
 public:
  // Returns exactly `size` bytes, valid until the next call; fails with
  // asio::error::eof when the stream ends first.
  asio::awaitable<std::string_view> ReadExact(Stream& stream, std::size_t size, error_code& ec);
  // Returns exactly `size` bytes when that many are buffered already (no
  // I/O), valid until the next call; nullopt otherwise.
  std::optional<std::string_view> TakeBuffered(std::size_t size);
  // Moves up to `buffer.size()` buffered bytes out; 0 when none are buffered.
  std::size_t TakeBuffered(asio::mutable_buffer buffer);
  std::size_t buffered() const { return data_.size() - start_; }

 private:
  std::string data_;
  std::size_t start_ = 0;
};

}  // namespace pellora::net
