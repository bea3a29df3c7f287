#pragma once

#include <string_view>

namespace pellora::desktop {

// The SHA-256 (64 lower-case hex digits) of the one proxy core this program
// accepts. The build computes it from the core it lays out beside the
// program and compiles it in: the shipped program pins the shipped core,
// the testnet program the testnet core. Nothing changes it at run time.
std::string_view coreSHA256();

}  // namespace pellora::desktop
