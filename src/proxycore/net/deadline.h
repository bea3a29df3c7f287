#pragma once

// A deadline for one wait: when it passes before the owner is destroyed or
// disarmed, `on_expiry` runs (typically closing the socket the owner waits
// on, which makes the wait fail). Runs on the executor it was given.

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace pellora::proxycore::net {

class Deadline {
 public:
  Deadline(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration after,
           std::function<void()> on_expiry);
  ~Deadline() { Disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Moves the deadline to `after` from now.
  void Reset(std::chrono::steady_clock::duration after);
  void Disarm();
  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
    boost::asio::steady_timer timer;
    std::function<void()> on_expiry;
    bool expired = false;
  };
  void Arm();
  std::shared_ptr<State> state_;
};

}  // namespace pellora::proxycore::net
