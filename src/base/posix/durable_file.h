#pragma once

// The descriptor-level step of ReplaceFileDurably, for callers that hold
// the folder open already.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora {

// Replaces the file `name` in the open folder `folder_fd` durably: written
// to name + ".incoming" (owner only, never through a symbolic link),
// flushed, renamed onto `name`, and the folder flushed.
Result<> ReplaceFileInFolder(int folder_fd, const std::string& name, std::string_view bytes);

}  // namespace pellora
