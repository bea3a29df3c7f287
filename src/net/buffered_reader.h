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
  // Reads start small and double while they fill more than half of what
  // was asked (a bulk transfer; a layer below may keep frame heads), up to
  // the large size; a read that uses an eighth or less drops back, and the
  // storage shrinks with it once all was taken.
  static constexpr std::size_t kSmallRead = 4 * 1024;
  static constexpr std::size_t kLargeRead = 256 * 1024;
  void AdaptReadSize(std::size_t asked, std::size_t got);

  std::string data_;
  std::size_t start_ = 0;
  std::size_t read_size_ = kSmallRead;
};

}  // namespace pellora::net
