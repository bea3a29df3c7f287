#pragma once

#include <string_view>

namespace pellora::cores {

// True for an IPv4 address (dotted, or mapped into IPv6) that is usable on
// the public internet: not unspecified, loopback, link-local, multicast,
// private (10/8, 172.16/12, 192.168/16), the benchmark range 198.18/15, or in
// 0/8 or 224/3.
bool IsPublicIPv4(std::string_view text);

}  // namespace pellora::cores
