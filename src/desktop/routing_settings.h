#pragma once

// The user's routing choices that shape a connection. The shell replaces
// them as a whole, without the engine lock; a start reads them once.

#include <string>
#include <vector>

#include "cores/runtime_config.h"

namespace pellora::desktop {

struct RoutingSettings {
  bool TUN = false;                // TUN mode requested
  bool BlockAds = false;           // ad blocking requested
  std::string TunMode;             // "global": all TUN traffic through the node
  std::string AppsMode;            // "black" or "white"
  std::string SiteMode;            // "off", "direct" or "proxy"
  std::vector<std::string> Apps;   // executable names
  std::vector<std::string> Sites;  // domain names
};

// A preview, in the core's rule notation, of how traffic will be routed
// with these settings. It does not apply the checks of the real
// configuration, so it may list entries that a start would refuse.
std::vector<std::string> PlannedRules(const RoutingSettings& settings);

// The runtime options these settings decide (TUN, BlockAds, Global and the
// application and site rules); the per-start values stay empty.
cores::RuntimeOptions RoutingOptions(const RoutingSettings& settings);

}  // namespace pellora::desktop
