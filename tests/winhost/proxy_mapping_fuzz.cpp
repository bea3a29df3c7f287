// Fuzzes the GNOME proxy mapping and the sealed-blob opener with arbitrary
// input. Properties: a state read back from the settings survives another set
// and query unchanged; a blob that was not sealed with the key never opens.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "winhost/posix/gnome_proxy_mapping.h"
#include "winhost/posix/seal_blob.h"

using namespace pellora::winhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string key(kSealKeySize, 'k');
  if (OpenBlob(key, "machine", "settings.bin", input)) __builtin_trap();

  // Three texts separated by NUL bytes, and the first byte as flags.
  ProxyState state;
  state.Flags = size > 0 ? data[0] & 0xF : 0;
  std::string_view rest = size > 0 ? input.substr(1) : input;
  std::string* fields[] = {&state.Server, &state.Bypass, &state.AutoURL};
  for (std::string* field : fields) {
    auto cut = rest.find('\0');
    *field = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  auto gnome = ToGnome(state);
  if (!gnome) return 0;
  const ProxyState once = FromGnome(*gnome);
  auto again = ToGnome(once);
  if (!again || FromGnome(*again) != once) __builtin_trap();
  return 0;
}
