#pragma once

// "host[:port]" and "[v6][:port]", as in URLs and HTTP request targets.

#include <optional>
#include <string_view>

#include "proxycore/stream.h"

namespace pellora::proxycore::net {

// The host (brackets removed) and the port, `default_port` when none is
// written; nullopt for an empty host or a port outside 1..65535.
std::optional<Target> ParseAuthority(std::string_view authority, uint16_t default_port);

}  // namespace pellora::proxycore::net
