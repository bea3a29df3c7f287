#pragma once

// The states of a connection session.
//
//            Connect                 start ok
//   idle ─────────────▶ connecting ───────────▶ connected
//    ▲ ▲  pick failed/unusable │ │ start failed,         │
//    │ └───────────────────────┘ │ clean-up failed       │ Disconnect
//    │   start failed, cleaned   ▼                       ▼
//    │◀──────────────────────  fault ──Disconnect──▶ stopping
//    │                           ▲   stop or release     │
//    │                           └───────failed──────────┤
//    └──────────────── stop and release confirmed ───────┘

#include <string_view>

namespace pellora::session {

enum class State {
  kIdle,        // no tunnel, no lease held
  kConnecting,  // Connect is running
  kConnected,   // the engine runs; the lease (if any) is held
  kStopping,    // Disconnect is stopping the engine and releasing the lease
  kFault,       // a stop or release was not confirmed; the lease is still held
};

constexpr std::string_view ToString(State state) {
  switch (state) {
    case State::kIdle:
      return "idle";
    case State::kConnecting:
      return "connecting";
    case State::kConnected:
      return "connected";
    case State::kStopping:
      return "stopping";
    case State::kFault:
      return "fault";
  }
  return "idle";
}

}  // namespace pellora::session
