#pragma once

// Context: cancellation and deadline for operations that wait. Contexts form
// a tree: a derived context ends when its parent ends, when it is cancelled,
// or when its own deadline (never later than the parent's) passes. Every
// wait and every network call of the program takes one.
//
// A Context is a cheap handle; copies share the same node. All operations
// are thread-safe.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace pellora {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root: never cancelled, no deadline.
  static Context Background();

  Context WithDeadline(Clock::time_point deadline) const { return Derive(deadline); }
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }
  // A child that ends only when it, or an ancestor, is cancelled.
  Context WithCancel() const { return Derive(std::nullopt); }

  // Ends this context and every context derived from it.
  void Cancel() const;

  // The effective deadline (the earliest along the chain), if any.
  std::optional<Clock::time_point> Deadline() const;
  bool Done() const { return Err().has_value(); }
  // "context canceled" or "context deadline exceeded" once the context ended.
  std::optional<Error> Err() const;
  // Time left before the deadline; nullopt when there is none.
  std::optional<Clock::duration> Remaining() const;

  // Requested on cancellation (not on deadline): lets blocking code register
  // a std::stop_callback to wake itself.
  std::stop_token StopToken() const;

  // Sleeps for `d`; returns the context's error if it ends first.
  Result<> Sleep(Clock::duration d) const;

  // Waits on `cv` until `ready()` holds or the context ends. Returns true when
  // `ready()` holds. `lock` must be locked on entry and is locked on return.
  template <class Pred>
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Pred ready) const {
    auto token = StopToken();
    if (auto deadline = Deadline()) return cv.wait_until(lock, token, *deadline, ready);
    return cv.wait(lock, token, ready);
  }

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  Context Derive(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<Node> node_;
};

inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr const char* kContextDeadlineExceeded = "context deadline exceeded";

}  // namespace pellora
