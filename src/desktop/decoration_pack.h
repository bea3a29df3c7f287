#pragma once

// The seasonal decoration pack: a ZIP archive of creature pictures, their
// masks and the ghost figures, fetched from the service when the cached
// copy in the data folder is missing or not the one pinned archive, and
// unpacked in memory for the page. Every rule of the archive is checked on
// each load; a failure is one error word ("decoration_..."), or the ZIP
// reader's own error when an entry cannot be opened.

#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace pellora::desktop {

inline constexpr const char* kDecorationCacheFile = "halloween-v7.zip";
inline constexpr const char* kDecorationPath = "/assets/halloween/v7.zip";

struct DecorationSource {
  std::string url;      // the pack on the service domain
  std::string ca_file;  // a PEM bundle to trust instead of the system's store
  std::string sha256;   // the one accepted archive, 64 lower-case hex digits
};

// The page's record: {"ghostFrames": the manifest's value, "pages": the
// twelve pictures in Base64, "mask": the masks in Base64}. `ctx` bounds the
// download; `dir` holds the cache file.
Result<json::Value> LoadDecoration(const Context& ctx, const std::filesystem::path& dir,
                                   const DecorationSource& source);

}  // namespace pellora::desktop
