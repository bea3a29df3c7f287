#pragma once

// How an operation reports that its Context ended: timed_out once the
// deadline has passed, operation_aborted when it was cancelled.

#include "base/context.h"
#include "net/asio.h"

namespace pellora::netstack {

inline error_code ContextEndError(const Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (deadline && Context::Clock::now() >= *deadline) return asio::error::timed_out;
  return asio::error::operation_aborted;
}

}  // namespace pellora::netstack
