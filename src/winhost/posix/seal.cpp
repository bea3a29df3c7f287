// Sealing on Linux: AES-256-GCM under the per-user key, bound to this
// machine through /etc/machine-id, and to the purpose, in the associated
// data.

#include "winhost/seal.h"

#include <openssl/crypto.h>

#include "base/bounded_read.h"
#include "base/token.h"
#include "winhost/posix/seal_blob.h"
#include "winhost/posix/seal_key.h"

namespace pellora::winhost {
namespace {

constexpr std::size_t kMachineIdLimit = 256;

std::optional<std::string> MachineId() {
  auto text = ReadFileBounded("/etc/machine-id", kMachineIdLimit);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return *text;
}

// The key, wiped when it goes out of scope.
struct KeyBytes {
  std::string bytes;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

Result<std::string> SealForUser(std::string_view plaintext, std::string_view purpose) {
  auto machine = MachineId();
  auto key = LoadSealKey(true);
  if (!machine || !key) return Fail(kSealFailed);
  KeyBytes held{std::move(*key)};
  auto blob = SealBlob(held.bytes, *machine, purpose, RandomBytes(12), plaintext);
  if (!blob) return Fail(kSealFailed);
  return std::move(*blob);
}

Result<std::string> UnsealForUser(std::string_view blob, std::string_view purpose) {
  auto machine = MachineId();
  auto key = LoadSealKey(false);
  if (!machine || !key) return Fail(kUnsealFailed);
  KeyBytes held{std::move(*key)};
  auto plaintext = OpenBlob(held.bytes, *machine, purpose, blob);
  if (!plaintext) return Fail(kUnsealFailed);
  return std::move(*plaintext);
}

}  // namespace pellora::winhost
