#pragma once

// Proof that traffic flows through a freshly started core: HTTPS requests
// through its mixed port to two independent endpoints that answer 204.

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "cores/controller.h"

namespace pellora::desktop {

// Passes over the endpoints, in order, until one answers 204; passes start
// only within 12 s and are 500 ms apart; each request is bounded by 10 s and
// follows no redirect. Errors: the context's error when it ends between
// passes, otherwise "tunnel HTTPS check failed: <last failure> (core
// alive|core dead)", where the last failure is "status <code>" or the
// transport error cut to 120 bytes, and the core's state comes from one more
// controller request.
Result<> CheckConnectivity(const Context& ctx, uint16_t mixedPort, const cores::Controller& controller);

}  // namespace pellora::desktop
