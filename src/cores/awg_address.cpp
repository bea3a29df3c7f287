#include "cores/awg_profile.h"
#include "cores/ip_address.h"

namespace pellora::cores {

Result<std::string> awgAddress(std::string_view address) {
  if (auto bare = ParseIp(address)) {
    bare->zone.clear();
    return FormatIp(*bare) + "/" + std::to_string(bare->Bits());
  }
  if (auto prefix = ParseIpPrefix(address)) return FormatIp(prefix->address) + "/" + std::to_string(prefix->bits);
  return Fail("invalid interface address");
}

}  // namespace pellora::cores
