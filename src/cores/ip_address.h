#pragma once

// IP address and prefix texts for the profile and resolver code: the formats
// are wire's (see wire/ip_address.h); the dotted-IPv4 view is ours.

#include <optional>
#include <string>
#include <string_view>

#include "wire/ip_address.h"

namespace pellora::cores {

using wire::FormatIp;
using wire::ParseIp;
using wire::ParseIpPrefix;

// The dotted form of `text` when it is an IPv4 or IPv4-mapped IPv6 address.
std::optional<std::string> DottedIPv4(std::string_view text);

}  // namespace pellora::cores
