#pragma once

// The buffer a copy loop reads into, sized to what the connection uses: it
// starts small, so thousands of quiet connections cost little, doubles up to
// the large size while reads fill more than half of it (bulk transfers need
// fewer, larger system calls; a layer below may keep a few bytes of each
// read, such as frame heads), and drops back to the small size once a read
// uses an eighth of it or less, so a connection that went quiet after a
// burst does not keep the large buffer while it waits.
//
// A loop that writes to a stream which keeps its writes (a user-space
// stack's connection, across threads) hands the bytes read over instead of
// having them copied, and reads on into other room from the stream's pool,
// where rooms come back once the stream lets them go.

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "net/buffer_pool.h"

namespace pellora::net {

class ReadBuffer {
 public:
  static constexpr std::size_t kSmallSize = 4 * 1024;
  static constexpr std::size_t kLargeSize = 256 * 1024;

  ReadBuffer() { Fill(kSmallSize); }

  char* data() { return room_.data(); }
  std::size_t size() const { return room_.size(); }
  boost::asio::mutable_buffer space() { return {room_.data(), room_.size()}; }

  // Adapts the size to a read of `n` bytes; the bytes read are gone after.
  void Used(std::size_t n) {
    const std::size_t next = NextSize(n);
    if (next == size()) return;
    room_ = std::string();
    Fill(next);
  }

  // The `n` bytes read, for another to keep, their room going back to
  // `rooms` after; the buffer reads on into room from `rooms`, of the size
  // Used(n) would give.
  std::shared_ptr<const std::string> HandOver(std::size_t n, const std::shared_ptr<BufferPool>& rooms) {
    const std::size_t next = NextSize(n);
    room_.resize(n);
    std::shared_ptr<const std::string> bytes = Pooled(rooms, std::move(room_));
    room_ = next == kLargeSize ? rooms->Take() : std::string();  // a quiet connection keeps little
    Fill(next);
    return bytes;
  }

 private:
  std::size_t NextSize(std::size_t n) const {
    if (n > size() / 2 && size() < kLargeSize) return size() * 2;
    if (n <= size() / 8 && size() > kSmallSize) return kSmallSize;
    return size();
  }
  // Makes the room `size` bytes long, leaving them unset: a read fills them.
  void Fill(std::size_t size) {
    room_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string room_;
};

}  // namespace pellora::net
