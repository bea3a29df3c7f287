#pragma once

// Coroutines spawned on one executor whose ends can be awaited together: a
// server's per-client tasks, a relay's flows. The group must outlive its
// tasks, so its owner awaits Wait() before letting it go. Used on the
// executor's thread only.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <exception>

#include "net/asio.h"
#include "net/capture.h"

namespace pellora::net {

class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor executor)
      : executor_(executor), ended_(executor, asio::steady_timer::time_point::max()) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Spawn(asio::awaitable<void> task) {
    ++running_;
    asio::co_spawn(executor_, std::move(task), [this](std::exception_ptr error) {
      if (error && !error_) error_ = error;
      if (--running_ == 0) ended_.cancel();
    });
  }

  // Returns once every task spawned so far, and any they spawned meanwhile,
  // has ended; rethrows the first exception that escaped one of them.
  asio::awaitable<void> Wait() {
    while (running_ > 0) {
      error_code ignored;
      co_await ended_.async_wait(Capture(ignored));
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  std::size_t running() const { return running_; }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer ended_;  // cancelled when the last task ends
  std::size_t running_ = 0;
  std::exception_ptr error_;
};

}  // namespace pellora::net
