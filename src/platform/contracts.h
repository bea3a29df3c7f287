#pragma once

// The two interfaces through which the session works without knowing who
// implements them: the service side (Backend) and the tunnel side (Engine).
// Every operation takes the caller's Context first; the caller sets its
// deadline.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/records.h"

namespace pellora::platform {

class Backend {
 public:
  virtual ~Backend() = default;
  // Tells the service that the lease of `slot` is alive, with the counters.
  virtual Result<> Heartbeat(const Context& ctx, const std::string& slot, const Device& device,
                             const Traffic& traffic) = 0;
  // Obtains a server assignment; an empty key asks for a free one.
  virtual Result<platform::Pick> Pick(const Context& ctx, const std::string& key, const Device& device,
                                      bool require_google) = 0;
  // Ends the lease of `slot`; an error means the service did not confirm it.
  virtual Result<> Release(const Context& ctx, const std::string& slot) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Brings the tunnel up for `pick`; success means traffic flows through it.
  virtual Result<> Start(const Context& ctx, const platform::Pick& pick) = 0;
  // Tears the tunnel down and restores the system; an error means the stop
  // is not confirmed and the tunnel may still be partly up.
  virtual Result<> Stop(const Context& ctx) = 0;
  // The current counters; an error means they are not available.
  virtual Result<platform::Traffic> Traffic(const Context& ctx) = 0;
};

}  // namespace pellora::platform
