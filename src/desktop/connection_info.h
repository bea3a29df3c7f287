#pragma once

// The published description of the current connection, as the status
// display and the page read it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace pellora::desktop {

// One node of the pick: its reachability and delay.
struct NodeStatus {
  std::string ID;       // "id": subscription identifier, also the core's proxy name
  std::string Country;  // "country"
  int64_t Ping = 0;     // "ping": last delay in ms; 0 when not measured or failed
  bool OK = false;      // "ok": the picked node at first, then the last probe's outcome
};

// The snapshot of the last successful start.
struct Info {
  std::string Country;            // "country"
  std::string Service;            // "service"
  bool Free = false;              // "free": an AmneziaWG profile
  std::vector<NodeStatus> Nodes;  // "nodes", in the pick's order
};

void to_json(json::Value& out, const NodeStatus& node);
void to_json(json::Value& out, const Info& info);

}  // namespace pellora::desktop
