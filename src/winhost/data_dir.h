#pragma once

// The data folder: one per-user folder that holds all of the program's
// persistent state, readable by its user only.

#include <filesystem>

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kPrivateFolderACLFailed = "private folder ACL failed";

// Returns the data folder's full path. Creates it (and missing parents) when
// needed and re-applies its owner-only access on every call, so access added
// by hand is removed again.
//
// Errors: the system error when no user folder is known or creation fails;
// "private folder ACL failed" when the folder exists but cannot be made
// private (it is a symbolic link, belongs to another user, or its access
// cannot be set).
Result<std::filesystem::path> DataDir();

}  // namespace pellora::winhost
