#include "desktop/runtime_dir.h"

#include <system_error>

#include "base/token.h"

namespace pellora::desktop {

namespace fs = std::filesystem;

Result<fs::path> NewRuntimeDir(const fs::path& dataDir) {
  // create_directory fails on an existing name, so the folder is new; a
  // collision of 96 random bits is not worth a retry.
  const fs::path dir = dataDir / (std::string(kRuntimeDirPrefix) + Token().substr(0, 24));
  std::error_code error;
  if (!fs::create_directory(dir, error)) {
    return Fail(Error::System(error ? error : std::make_error_code(std::errc::file_exists)));
  }
  fs::permissions(dir, fs::perms::owner_all, error);
  if (error) {
    std::error_code ignored;
    fs::remove(dir, ignored);
    return Fail(Error::System(error));
  }
  return dir;
}

void RemoveLeftoverRuntimeDirs(const fs::path& dataDir) {
  std::error_code error;
  for (fs::directory_iterator it(dataDir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const bool folder = it->is_directory(ignored) && !it->is_symlink(ignored);
    if (folder && it->path().filename().string().starts_with(kRuntimeDirPrefix)) fs::remove_all(it->path(), ignored);
  }
}

}  // namespace pellora::desktop
