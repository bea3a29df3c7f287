#pragma once

// AmneziaWG profile conversion, shared by the desktop program and the AWG
// worker so both apply identical rules. Pure functions: no state, no I/O,
// safe to call from any thread.
//
// A profile is a UAPI text (key=value lines: WireGuard's cross-platform
// interface plus the AmneziaWG obfuscation and timing keys), one interface
// address, a list of DNS server addresses and an MTU.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellora::cores {

inline constexpr std::size_t kMaxUapiBytes = 65536;

// The address in prefix form: a bare address gains /32 or /128 (an IPv6 zone
// is dropped); an address with a prefix length is written canonically with
// its host bits kept. Fails with "invalid interface address".
Result<std::string> awgAddress(std::string_view address);

// Validates the whole profile and renders it as a configuration file with
// [Interface] and [Peer] sections. The first failure found is returned.
Result<std::string> AWGConfig(std::string_view uapi, std::string_view address, const std::vector<std::string>& dns,
                              int mtu);

struct NormalizedAWG {
  std::string uapi;     // canonical UAPI text: device lines, then peer lines
  std::string address;  // the interface address in prefix form
};

// Validates with AWGConfig and returns the UAPI text the AmneziaWG device
// accepts: keys as lower-case hex, booleans as true/false, empty values
// dropped, device lines before peer lines, each group in input order.
Result<NormalizedAWG> NormalizeAWG(std::string_view uapi, std::string_view address, const std::vector<std::string>& dns,
                                   int mtu);

}  // namespace pellora::cores
