/*
 * Reduces a profile to the UAPI lines given to the device. AWGConfig runs first purely as the
 * validator and its text is discarded; the second pass over the lines relies on that result and
 * dereferences the parse results without checking them.
 */
#include "base/hex.h"
#include "cores/awg_keys.h"
#include "cores/awg_profile.h"
#include "cores/awg_values.h"
#include "cores/uapi_lines.h"

namespace pellora::cores {
namespace {

// The value as the AmneziaWG device takes it; the profile is already valid.
std::string DeviceValue(std::string_view key, std::string_view value) {
  if (IsOneOf(key, kAwgBooleanFields)) return *ParseAwgBoolean(value) ? "true" : "false";
  if (IsOneOf(key, kAwgKeyFields)) return HexEncode(*DecodeAwgKey(value));
  return std::string(value);
}

}  // namespace

Result<NormalizedAWG> NormalizeAWG(std::string_view uapi, std::string_view address, const std::vector<std::string>& dns,
                                   int mtu) {
  auto normalized_address = awgAddress(address);
  if (!normalized_address) return Fail(normalized_address.error());
  if (auto valid = AWGConfig(uapi, *normalized_address, dns, mtu); !valid) return Fail(valid.error());

  std::string device_lines, peer_lines;
  for (auto piece : UapiPieces(uapi)) {
    auto line = *ParseUapiLine(piece);
    // Must come before DeviceValue: AWGConfig accepts an empty optional key or boolean as unset,
    // and decoding one here would dereference an empty result.
    if (line.value.empty()) continue;
    std::string& group = IsOneOf(line.key, kAwgPeerFields) ? peer_lines : device_lines;
    group += std::string(line.key) + "=" + DeviceValue(line.key, line.value) + "\n";
  }
  return NormalizedAWG{device_lines + peer_lines, std::move(*normalized_address)};
}

}  // namespace pellora::cores
