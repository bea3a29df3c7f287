#include "shell/background_tasks.h"

#include <thread>

namespace pellora::shell {

BackgroundTasks::~BackgroundTasks() {
  life_.Cancel();
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

void BackgroundTasks::Start(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lock(mu_);
    if (--running_ == 0) ended_.notify_all();
  }).detach();
}

}  // namespace pellora::shell
