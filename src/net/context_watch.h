#pragma once

// The Asio side of a Context: runs `on_end` on the executor when the
// context ends (its deadline passes, or it or an ancestor is cancelled)
// while the watch is armed. `on_end` typically closes the socket an
// operation waits on, which ends the operation. The executor must run its
// handlers one at a time; the context may be cancelled from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/context.h"
#include "net/deadline.h"

namespace pellora::net {

class ContextWatch {
 public:
  ContextWatch(asio::any_io_executor executor, const Context& ctx, std::function<void()> on_end);
  ~ContextWatch() { Disarm(); }
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;

  // Called on the executor.
  void Disarm();

 private:
  struct State {
    bool armed = true;
    std::function<void()> on_end;
  };
  std::shared_ptr<State> state_;
  std::optional<Deadline> deadline_;
  std::optional<std::stop_callback<std::function<void()>>> on_cancel_;
};

}  // namespace pellora::net
