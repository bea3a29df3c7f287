#pragma once

// A watchdog for one wait: runs `on_expiry` (typically closing the socket
// the wait is on) when the deadline passes before Disarm() or destruction.
// The expiry action runs on the executor, which must run its handlers one
// at a time (an io_context on one thread, as everywhere in this program).

#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "net/asio.h"

namespace pellora::net {

class Deadline {
 public:
  template <class Executor>
  Deadline(const Executor& executor, std::chrono::steady_clock::duration after, std::function<void()> on_expiry)
      : timer_(executor, after), state_(std::make_shared<State>()) {
    state_->on_expiry = std::move(on_expiry);
    timer_.async_wait([state = state_](error_code ec) {
      if (ec || !state->armed) return;
      state->armed = false;
      state->expired = true;
      state->on_expiry();
    });
  }
  ~Deadline() { Disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void Disarm() {
    state_->armed = false;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool armed = true;
    bool expired = false;
    std::function<void()> on_expiry;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

}  // namespace pellora::net
