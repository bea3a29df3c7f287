#pragma once

// The proxy core's complete configuration for one connection: which servers
// it may use, where it listens, its TUN adapter, name resolution, and the
// routing rules. Written compactly with sorted members; the engine stores the
// text unchanged as config.json.

#include <string>
#include <vector>

#include "base/error.h"
#include "cores/resolve.h"
#include "platform/records.h"

namespace pellora::cores {

// Per-connection values passed beside the pick.
struct RuntimeOptions {
  int MixedPort = 0;               // loopback port of the mixed HTTP/SOCKS listener; at least 1
  int ControllerPort = 0;          // loopback port of the controller; at least 1
  std::string Secret;              // controller secret; at least 24 bytes
  bool TUN = false;                // run a TUN adapter
  std::string Adapter;             // TUN adapter name; no line break, at most 40 bytes
  bool BlockAds = false;           // reject advertising domains
  bool Global = false;             // everything through the tunnel, no rules
  int BridgePort = 0;              // AWG worker's SOCKS5 port (AmneziaWG picks)
  std::string BridgePassword;      // AWG worker's SOCKS5 password; at least 24 bytes (AmneziaWG picks)
  std::string BridgeEndpoint;      // IPv4 address of the AmneziaWG server; empty for other picks
  std::string AppsMode;            // "black": listed apps bypass the tunnel; "white": only they use it
  std::string SiteMode;            // "direct", "proxy", anything else: no site rules
  std::vector<std::string> Apps;   // executable file names
  std::vector<std::string> Sites;  // domain names
};

// The configuration text, or the first failure: "invalid runtime ports",
// "invalid AWG bridge", the errors of MihomoConfig, "invalid generated
// config", "invalid AWG endpoint IPv4", "invalid site rule", "invalid
// application rule", "invalid adapter name" (checked last). In TUN mode it
// waits for the bypass resolutions (a few seconds at worst), which `ctx`
// bounds: a name not resolved when it ends adds no address.
Result<std::string> RuntimeConfig(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& options);
// The same with the host resolver of the TUN bypass list given.
Result<std::string> RuntimeConfig(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& options,
                                  const HostResolver& resolve);

// The IPv4 addresses (dotted) that must stay outside the TUN route: the two
// public resolvers, the bridge endpoint, the address literals among the
// servers, then the addresses of at most 8 host names (the service domain,
// the ad-blocking resolver with BlockAds, then the servers of the pick and of
// its nodes, in that order), resolved concurrently with `ctx` and added in
// name order.
std::vector<std::string> tunBypassIPs(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& options,
                                      const HostResolver& resolve);

}  // namespace pellora::cores
