#pragma once

// Session: the one state machine of a connection. It asks the Backend for a
// server assignment, has the Engine bring the tunnel up, keeps the service
// lease (the slot token) alive and, on the way down, stops the engine and
// releases the lease.
//
// Lease invariant: slot_ is non-empty exactly while the engine may run on a
// leased assignment or a release is still owed. It is cleared only after a
// confirmed stop and a confirmed release; "fault" keeps it for a later
// Disconnect to retry.
//
// Thread-safety: Connect, Heartbeat and Disconnect hold mu_ for their whole
// run and so never overlap; State() reads an atomic and never blocks.

#include <atomic>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/contracts.h"
#include "platform/records.h"
#include "session/state.h"

namespace pellora::session {

inline constexpr const char* kNotIdle = "session is not idle";
inline constexpr const char* kSelectionFailed = "subscription selection failed";
inline constexpr const char* kFallbackUnusable = "fallback must use the separate AWG coordinator";
inline constexpr const char* kCleanupRequired = "engine cleanup required; lease retained";
inline constexpr const char* kReleasePending = "lease release pending";
inline constexpr const char* kStartFailedPrefix = "engine start failed: ";
inline constexpr const char* kTrafficUnavailable = "traffic unavailable";
inline constexpr const char* kNotConnected = "session is not connected";
inline constexpr const char* kStopNotConfirmed = "tunnel stop not confirmed; lease retained";

class Session {
 public:
  // A session in "idle" with no lease. `backend` and `engine` must outlive it.
  Session(platform::Backend& backend, platform::Engine& engine, platform::Device device);

  session::State State() const { return state_.load(); }

  Result<> Connect(const Context& ctx, const std::string& key, bool require_google);
  Result<> Heartbeat(const Context& ctx);
  Result<> Disconnect(const Context& ctx);

 private:
  // Stops the engine and releases the lease; on failure leaves "fault".
  // Caller holds mu_.
  Result<> StopAndReleaseLocked(const Context& ctx, const char* stop_failed);

  std::mutex mu_;
  std::atomic<session::State> state_{session::State::kIdle};  // written under mu_
  std::string slot_;                                          // guarded by mu_
  platform::Backend& backend_;
  platform::Engine& engine_;
  const platform::Device device_;
};

}  // namespace pellora::session
