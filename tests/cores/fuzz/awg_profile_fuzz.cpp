// The AWG profile conversion on arbitrary input: the first line is the
// interface address, the first byte picks the MTU, the rest is the UAPI
// text. A profile that normalises must normalise to itself again and render.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cores/awg_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  int mtu = size > 0 ? 560 + data[0] * 2 : 1280;
  auto line_end = input.find('\n');
  std::string address = input.substr(0, line_end);
  std::string uapi = line_end == std::string::npos ? "" : input.substr(line_end + 1);
  const std::vector<std::string> dns = {"1.1.1.1", "2606:4700::1111"};

  (void)pellora::cores::AWGConfig(uapi, address, dns, mtu);
  auto once = pellora::cores::NormalizeAWG(uapi, address, dns, mtu);
  if (!once) return 0;
  auto twice = pellora::cores::NormalizeAWG(once->uapi, once->address, dns, mtu);
  if (!twice || twice->uapi != once->uapi || twice->address != once->address) std::abort();
  if (!pellora::cores::AWGConfig(once->uapi, once->address, dns, mtu)) std::abort();
  return 0;
}
