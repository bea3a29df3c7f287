// Fuzzes the decoders of the service's answers: the pick, the key verdict,
// the country list and the AmneziaWG profile, each read and written back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/records.h"
#include "platform/records.h"

namespace {

template <class T>
void DecodeAndWrite(std::string_view text) {
  T record{};
  if (pellora::json::Decode(text, record)) (void)pellora::json::Write(pellora::json::Value(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DecodeAndWrite<pellora::platform::Pick>(text);
  DecodeAndWrite<pellora::backend::KeyCheck>(text);
  DecodeAndWrite<pellora::backend::FreeProfile>(text);
  pellora::backend::CountryList list;
  if (pellora::json::Decode(text, list)) {
    for (const auto& country : list.Countries) (void)pellora::json::Write(pellora::json::Value(country));
  }
  return 0;
}
