#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace pellora::cores {

// The public IPv4 addresses of a host name, in dotted form, without the
// system resolver: a public address literal comes back as it is (an
// IPv4-mapped IPv6 literal in dotted form), anything else is asked first of
// the primary resolver over DNS-over-HTTPS, then, when that gives nothing, of
// the secondary resolver over UDP. At most about 2 s + 2 s, and no longer
// than `ctx` lasts: its end gives an empty list at once. An empty list is the
// only failure signal. Safe to call from any number of threads.
std::vector<std::string> ResolveIPv4(const Context& ctx, std::string_view host);

// The signature of ResolveIPv4, for code that resolves host names.
using HostResolver = std::function<std::vector<std::string>(const Context& ctx, std::string_view host)>;

}  // namespace pellora::cores
