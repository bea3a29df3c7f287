#pragma once

// Picks and runtime options for the tests of the core's runtime
// configuration: a Trojan pick, an AmneziaWG pick with its bridge, and
// options that pass every check of RuntimeConfig.

#include <string>

#include "cores/runtime_config.h"
#include "platform/records.h"

namespace pellora::cores::testing {

// A Trojan node configuration for `server`, port 443.
inline std::string Outbound(const std::string& server) {
  return R"({"type":"trojan","server_port":443,"password":"p","server":")" + server + R"("})";
}

// Fixed ports 7890 and 9090, a 24-byte secret, the adapter "PelloraVPN";
// every application listed goes direct, no site rules.
inline RuntimeOptions Options() {
  RuntimeOptions o;
  o.MixedPort = 7890;
  o.ControllerPort = 9090;
  o.Secret = std::string(24, 's');
  o.Adapter = "PelloraVPN";
  o.AppsMode = "black";
  o.SiteMode = "off";
  return o;
}

inline platform::Pick TrojanPick() {
  platform::Pick pick;
  pick.ID = "p";
  pick.Protocol = "trojan";
  pick.Config = Outbound("pick.example");
  return pick;
}

// An AmneziaWG pick; sets the bridge to the worker (port 1080) and the
// server's address 203.0.113.9 in `o`.
inline platform::Pick AwgPick(RuntimeOptions& o) {
  platform::Pick pick;
  pick.ID = "w";
  pick.Protocol = platform::kProtocolAmneziaWG;
  pick.Config = R"({"uapi":"..."})";
  o.BridgePort = 1080;
  o.BridgePassword = std::string(24, 'b');
  o.BridgeEndpoint = "203.0.113.9";
  return pick;
}

}  // namespace pellora::cores::testing
