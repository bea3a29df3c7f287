#pragma once

// The buffer a copy loop reads into, sized to what the connection uses: it
// starts small, so thousands of quiet connections cost little, doubles up to
// the large size while reads fill more than half of it (bulk transfers need
// fewer, larger system calls; a layer below may keep a few bytes of each
// read, such as frame heads), and drops back to the small size once a read
// uses an eighth of it or less, so a connection that went quiet after a
// burst does not keep the large buffer while it waits.

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>

namespace pellora::net {

class ReadBuffer {
 public:
  static constexpr std::size_t kSmallSize = 4 * 1024;
  static constexpr std::size_t kLargeSize = 256 * 1024;

  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  boost::asio::mutable_buffer space() { return {data_.get(), size_}; }

  // Adapts the size to a read of `n` bytes; the bytes read are gone after.
  void Used(std::size_t n) {
    if (n > size_ / 2 && size_ < kLargeSize) {
      Resize(size_ * 2);
    } else if (n <= size_ / 8 && size_ > kSmallSize) {
      Resize(kSmallSize);
    }
  }

 private:
  void Resize(std::size_t size) {
    data_ = std::make_unique_for_overwrite<char[]>(size);
    size_ = size;
  }

  std::size_t size_ = kSmallSize;
  std::unique_ptr<char[]> data_ = std::make_unique_for_overwrite<char[]>(kSmallSize);
};

}  // namespace pellora::net
