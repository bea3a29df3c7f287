#pragma once

// Replacing a file so that a crash or power loss leaves either the old or the
// new complete content.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace pellora {

// Writes `bytes` to `path` + ".incoming" (created or truncated, owner-only,
// never through a symbolic link), flushes it, renames it onto `path` and
// flushes the folder. A failure returns the system error and leaves `path`
// as it was; a partial ".incoming" file may remain and is overwritten by the
// next replace.
Result<> ReplaceFileDurably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pellora
