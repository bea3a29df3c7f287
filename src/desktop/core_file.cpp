#include "desktop/core_file.h"

namespace pellora::desktop {

Result<winhost::ProgramFile> verify(const std::filesystem::path& path, std::string_view expected) {
  auto file = winhost::ProgramFile::Open(path);
  if (!file) return Fail(kCoreFileMissing);
  auto digest = file->Sha256Hex();
  if (!digest) return Fail(digest.error());
  if (*digest != expected) return Fail(kCoreChecksumMismatch);
  return std::move(*file);
}

}  // namespace pellora::desktop
