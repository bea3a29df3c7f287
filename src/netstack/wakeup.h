#pragma once

// Wakes one waiting coroutine from an lwIP callback. The waiter checks its
// condition, and waits only while it does not hold; the callback changes
// the state, then calls Notify. Both run on the one thread of the executor,
// so nothing is missed between the check and the wait. The coroutine
// resumes from the executor's queue, never inside the callback.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/asio.h"
#include "net/capture.h"

namespace pellora::netstack {

class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

  // Returns after the next Notify (one waiter at a time).
  asio::awaitable<void> Wait() {
    timer_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await timer_.async_wait(net::Capture(ignored));
  }
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace pellora::netstack
