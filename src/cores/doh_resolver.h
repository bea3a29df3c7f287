#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace pellora::cores {

// The primary public resolver's DNS-over-HTTPS address:
// "https://" + its IPv4 address [":" port when not 443] + "/dns-query".
std::string PrimaryResolverURL();

// Asks the primary public resolver for the A records of `name` over
// DNS-over-HTTPS (JSON API): one GET with its own client, never through a
// proxy, 2 s for the whole exchange and no longer than `ctx` lasts,
// redirects followed, the answer read up to 64 KiB whatever its status.
// Returns the public IPv4 addresses of the type-1 entries in answer order, in
// dotted form; every failure, and the end of `ctx`, gives an empty list.
std::vector<std::string> dohResolve(const Context& ctx, std::string_view name);

}  // namespace pellora::cores
