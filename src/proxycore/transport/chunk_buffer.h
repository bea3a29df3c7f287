#pragma once

// The plain bytes of the last chunk a chunked cipher stream opened
// (Shadowsocks, VMess), handed out over as many reads as the caller's
// buffers need.

#include <algorithm>
#include <cstring>
#include <string>

#include "net/stream.h"

namespace pellora::proxycore::transport {

class ChunkBuffer {
 public:
  // True when every byte of the chunk was handed out.
  bool empty() const { return offset_ == data_.size(); }
  // Drops what is left and returns the storage for the next chunk's bytes.
  std::string& Refill() {
    data_.clear();
    offset_ = 0;
    return data_;
  }
  // Moves up to `buffer.size()` bytes out.
  std::size_t Take(asio::mutable_buffer buffer) {
    std::size_t n = std::min(buffer.size(), data_.size() - offset_);
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  // Moves out what is left of the chunk, then the bytes of further chunks
  // while `buffer` has room: `open_arrived(std::string& out)` appends one
  // chunk that has wholly arrived already (no I/O) and returns true, or
  // returns false when none has. Servers send small chunks, and handing each
  // on alone would cost the reader a system call per chunk.
  template <class OpenArrived>
  std::size_t TakeWithArrived(asio::mutable_buffer buffer, OpenArrived&& open_arrived) {
    std::size_t n = Take(buffer);
    while (n < buffer.size()) {
      if (empty() && !open_arrived(Refill())) break;
      n += Take(buffer + n);
    }
    return n;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

}  // namespace pellora::proxycore::transport
