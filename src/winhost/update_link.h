#pragma once

// Opening an announced update's download link in the user's browser.

#include <string_view>

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kInvalidUpdateURL = "invalid update URL";

// Opens `url` in the user's default browser if the update-link rule
// (update::SafeWindowsUpdateURL) accepts it; otherwise "invalid update URL".
// The link is handed over as one argument, never through a shell. On Linux
// a process running as root refuses (EPERM): a browser is never started as
// root.
Result<> OpenUpdateURL(std::string_view url);

}  // namespace pellora::winhost
