#pragma once

// The application's background tasks (connect worker, provider change, node
// probe, decoration loader, sampling loop, page tasks). Each runs on a
// thread of its own and is not waited for while the program runs; when the
// owner goes away, the tasks' common context is cancelled, so that their
// waits end, and the owner waits until the last one has returned.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/context.h"

namespace pellora::shell {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // The context every task derives its deadlines from; cancelled when the
  // owner goes away.
  const Context& life() const { return life_; }
  // Runs `task` on a new thread.
  void Start(std::function<void()> task);

 private:
  const Context life_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable ended_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace pellora::shell
