#pragma once

#include <string_view>

namespace pellora::desktop {

// The SHA-256 (64 lower-case hex digits) of the one decoration pack this
// program accepts. The build draws the pack and compiles its digest in.
std::string_view decorationSHA256();

}  // namespace pellora::desktop
