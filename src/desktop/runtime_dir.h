#pragma once

// The runtime folders of connections: "session-" and a random suffix inside
// the data folder. One holds the core's configuration (controller secret,
// node credentials) while a connection runs.

#include <filesystem>

#include "base/error.h"

namespace pellora::desktop {

inline constexpr const char* kRuntimeDirPrefix = "session-";

// A new, empty folder in `dataDir`, readable by its owner only. Errors: the
// file-system error.
Result<std::filesystem::path> NewRuntimeDir(const std::filesystem::path& dataDir);

// Removes the runtime folders that a crashed run left in `dataDir`. Call it
// only while holding the single-instance lock, before any engine starts.
void RemoveLeftoverRuntimeDirs(const std::filesystem::path& dataDir);

}  // namespace pellora::desktop
