#pragma once

// Translation of a service node configuration (one outbound) into the proxy
// core's configuration dialect. Pure functions, safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellora::cores {

inline constexpr std::size_t kMinSecretBytes = 24;

// A complete core configuration around the one proxy entry "node", written
// with two-space indentation and sorted members. Listener ports and the
// controller address are placeholders the runtime configuration replaces.
// Errors: "controller secret too short", "invalid outbound", "invalid
// endpoint", the protocol errors of the entry, "unsupported transport".
Result<std::string> MihomoConfig(std::string_view config, std::string_view secret, bool block_ads);

// The server host names of a configuration: its top-level "server", or else
// the non-empty "server" of each object in a top-level "proxies" list. Never
// fails; anything else gives an empty list.
std::vector<std::string> configServers(std::string_view config);

}  // namespace pellora::cores
