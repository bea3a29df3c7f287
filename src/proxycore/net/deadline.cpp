#include "proxycore/net/deadline.h"

namespace pellora::proxycore::net {

Deadline::Deadline(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration after,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(std::move(executor))) {
  state_->on_expiry = std::move(on_expiry);
  state_->timer.expires_after(after);
  Arm();
}

void Deadline::Arm() {
  // The handler holds the state, so it may run after the owner is gone; a
  // disarmed deadline has no on_expiry left to call.
  state_->timer.async_wait([state = state_](boost::system::error_code ec) {
    if (ec || !state->on_expiry) return;
    state->expired = true;
    auto run = std::move(state->on_expiry);
    state->on_expiry = nullptr;
    run();
  });
}

void Deadline::Reset(std::chrono::steady_clock::duration after) {
  if (!state_->on_expiry) return;
  state_->timer.expires_after(after);  // cancels the pending wait
  Arm();
}

void Deadline::Disarm() {
  state_->on_expiry = nullptr;
  state_->timer.cancel();
}

}  // namespace pellora::proxycore::net
