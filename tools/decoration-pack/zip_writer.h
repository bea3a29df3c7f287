#pragma once

// Writes a ZIP archive in memory with libzip. Every entry gets the same
// fixed time, so the same entries always give the same bytes (the build
// pins the archive's digest).

#include <string>
#include <vector>

#include "base/error.h"

namespace pellora::tools {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;  // else stored
};

Result<std::string> WriteZip(const std::vector<ZipEntry>& entries);

}  // namespace pellora::tools
