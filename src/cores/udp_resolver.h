#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora::cores {

// Asks the secondary public resolver for the A records of `name` with one
// plain DNS query over UDP, bounded by 2 s. The query carries a random
// identifier; only an answer from the resolver's address and port with that
// identifier and the same question is read. Returns the public IPv4
// addresses in record order; every failure gives an empty list.
std::vector<std::string> udpResolve(std::string_view name);

}  // namespace pellora::cores
