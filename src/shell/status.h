#pragma once

// The status snapshot the page polls: the connection's state, the status
// line, the connection's country, provider and nodes, its speed and age,
// and the decoration pack's state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/connection_info.h"

namespace pellora::shell {

struct Status {
  std::string State;                                      // "state": the session's state
  bool Busy = false;                                      // "busy": an action runs
  std::string Message;                                    // "message": the status line
  std::string Country;                                    // "country"
  std::string Service;                                    // "service": the provider
  bool Free = false;                                      // "free": an AmneziaWG profile runs
  std::optional<std::vector<desktop::NodeStatus>> Nodes;  // "nodes": null before a connection
  uint64_t Speed = 0;                                     // "speed": download bytes per second
  int64_t Elapsed = 0;                                    // "elapsed": seconds connected
  bool AssetsReady = false;                               // "assetsReady": a pack is loaded
  bool AssetsLoading = false;                             // "assetsLoading"
  bool AssetsError = false;                               // "assetsError": the last load failed
};

void to_json(json::Value& out, const Status& status);

}  // namespace pellora::shell
