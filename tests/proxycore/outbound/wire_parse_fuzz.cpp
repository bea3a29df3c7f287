// Parsers of bytes that come from proxy servers: SOCKS-form addresses,
// SOCKS5 replies and datagrams, Trojan UDP frame heads, and the gun
// decoder, fed arbitrary input in arbitrary splits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxycore/outbound/address.h"
#include "proxycore/outbound/socks5/handshake.h"
#include "proxycore/outbound/trojan/header.h"
#include "proxycore/transport/gun_framing.h"

using namespace pellora::proxycore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t used = 0;
  if (auto target = ParseSocksAddress(bytes, used)) {
    if (used > bytes.size()) __builtin_trap();
    std::string again;
    AppendSocksAddress(*target, again);
  }
  if (bytes.size() >= 2) SocksAddressSize(data[0], data[1]);
  if (bytes.size() >= 5) socks5::ParseReplyHead(bytes.substr(0, 5));
  if (auto datagram = socks5::ParseUdpPacket(bytes)) {
    if (datagram->payload.size() > bytes.size()) __builtin_trap();
  }
  trojan::ParseUdpFrameHead(bytes);

  // The gun decoder, in pieces whose sizes come from the first byte.
  gun::Decoder decoder;
  std::string out;
  std::size_t step = size > 0 ? (data[0] % 17) + 1 : 1;
  for (std::size_t pos = 0; pos < size; pos += step) {
    if (!decoder.Feed(bytes.substr(pos, step), out)) break;
  }
  if (out.size() > size) __builtin_trap();
  return 0;
}
