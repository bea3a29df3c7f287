#pragma once

#include <string_view>

namespace pellora {

// Ends the program at once with `message` on standard error and exit status
// 2. Only for the conditions that must not be returned as errors: a failed
// random source and a missing embedded asset.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace pellora
