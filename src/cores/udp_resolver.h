#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace pellora::cores {

// Asks the secondary public resolver for the A records of `name` with one
// plain DNS query over UDP, bounded by 2 s and by `ctx`. The query carries a
// random identifier; only an answer from the resolver's address and port with
// that identifier and the same question is read. Returns the public IPv4
// addresses in record order; every failure, and the end of `ctx`, gives an
// empty list.
std::vector<std::string> udpResolve(const Context& ctx, std::string_view name);

}  // namespace pellora::cores
