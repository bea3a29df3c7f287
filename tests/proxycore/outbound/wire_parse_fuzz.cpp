// Parsers of bytes that come from proxy servers: SOCKS-form addresses,
// SOCKS5 replies and datagrams, Trojan UDP frame heads, the gun decoder and
// the vision flow's blocks, fed arbitrary input in arbitrary splits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxycore/outbound/trojan/header.h"
#include "proxycore/outbound/vless/vision.h"
#include "proxycore/transport/gun_framing.h"
#include "wire/socks5.h"

using namespace pellora::proxycore;
namespace wire = pellora::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t used = 0;
  if (auto target = wire::ParseSocksAddress(bytes, used)) {
    if (used > bytes.size()) __builtin_trap();
    std::string again;
    wire::AppendSocksAddress(*target, again);
  }
  wire::SocksAddressSize(bytes);
  if (bytes.size() >= 5) wire::ParseSocks5ReplyHead(bytes.substr(0, 5));
  if (auto datagram = wire::ParseSocks5Datagram(bytes)) {
    if (datagram->payload.size() > bytes.size()) __builtin_trap();
  }
  outbound::trojan::ParseUdpFrameHead(bytes);

  // The gun decoder, in pieces whose sizes come from the first byte.
  transport::gun::Decoder decoder;
  std::string out;
  std::size_t step = size > 0 ? (data[0] % 17) + 1 : 1;
  for (std::size_t pos = 0; pos < size; pos += step) {
    if (!decoder.Feed(bytes.substr(pos, step), out)) break;
  }
  if (out.size() > size) __builtin_trap();

  // Vision blocks from a server, after a UUID of the first 16 bytes.
  outbound::vless::VisionUnpadder unpadder(std::string(bytes.substr(0, 16)));
  std::string content;
  for (std::size_t pos = 0; pos < size; pos += step) {
    if (!unpadder.Feed(bytes.substr(pos, step), content)) break;
  }
  if (content.size() > size) __builtin_trap();
  return 0;
}
