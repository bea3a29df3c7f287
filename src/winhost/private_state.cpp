#include "winhost/private_state.h"

#include <openssl/crypto.h>

#include "base/bounded_read.h"
#include "base/durable_file.h"
#include "base/regular_file.h"
#include "winhost/seal.h"

namespace pellora::winhost {

Result<> SavePrivateText(const std::filesystem::path& path, std::string_view text) {
  auto blob = SealForUser(text, path.filename().string());
  if (!blob) return Fail(blob.error());
  return ReplaceFileDurably(path, *blob);
}

Result<std::string> LoadPrivateText(const std::filesystem::path& path) {
  auto blob = ReadRegularFile(path, kPrivateStateLimit);
  if (!blob) {
    if (!blob.error().code() && blob.error().text() == kSizeLimitExceeded) return Fail(kPrivateStateTooLarge);
    return Fail(blob.error());
  }
  return UnsealForUser(*blob, path.filename().string());
}

}  // namespace pellora::winhost
