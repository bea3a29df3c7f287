#pragma once

// Large strings kept for reuse, from any thread: a string handed back
// keeps its memory for the next Take. A bulk transfer that hands its bytes
// on to another thread, which lets them go later, would otherwise have
// every write allocate fresh memory, whose pages the kernel must fault in
// (the allocator gives the memory of freed large blocks back to it).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellora::net {

class BufferPool {
 public:
  // Keeps at most `most` strings, each with room for `smallest` bytes or
  // more.
  BufferPool(std::size_t most, std::size_t smallest) : most_(most), smallest_(smallest) {}

  // An empty string, with the room of one handed back if there is one.
  std::string Take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
  }

  void Give(std::string bytes) {
    if (bytes.capacity() < smallest_) return;
    bytes.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < most_) spare_.push_back(std::move(bytes));
  }

 private:
  const std::size_t most_;
  const std::size_t smallest_;
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

// `bytes` for whoever keeps them; their memory goes back to `pool` once
// the last of them lets go.
inline std::shared_ptr<std::string> Pooled(std::shared_ptr<BufferPool> pool, std::string bytes) {
  return {new std::string(std::move(bytes)), [pool = std::move(pool)](std::string* kept) {
            pool->Give(std::move(*kept));
            delete kept;
          }};
}

}  // namespace pellora::net
