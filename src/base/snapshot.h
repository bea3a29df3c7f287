#pragma once

// A value that one side replaces as a whole and any number of threads read
// as a whole. A reader takes the current version in one pointer copy and
// keeps it alive for as long as it holds it; the lock is held only for that
// copy, so readers never wait for a writer's work, only for another
// pointer copy.
//
// (std::atomic<std::shared_ptr> of GCC 12's library ends a load by releasing
// its internal lock with relaxed ordering, which the memory model counts as
// a data race with the next store; ThreadSanitizer reports it.)

#include <memory>
#include <mutex>
#include <utility>

namespace pellora {

template <class T>
class Snapshot {
 public:
  explicit Snapshot(T value = T()) : current_(std::make_shared<const T>(std::move(value))) {}

  std::shared_ptr<const T> Load() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  void Store(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mu_);
    current_.swap(next);  // the old version goes when its last reader lets go
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> current_;
};

}  // namespace pellora
