#include "proxycore/outbound/trojan/header.h"

#include "base/hex.h"
#include "proxycore/crypto/digest.h"
#include "wire/socks5.h"

namespace pellora::proxycore::outbound::trojan {

std::string PasswordHash(std::string_view password) { return HexEncode(crypto::Sha224(password)); }

std::optional<std::string> RequestHeader(std::string_view password_hash, uint8_t command, const net::Target& target) {
  std::string out(password_hash);
  out += "\r\n";
  out.push_back(static_cast<char>(command));
  if (!wire::AppendSocksAddress(target, out)) return std::nullopt;
  out += "\r\n";
  return out;
}

std::optional<std::string> UdpFrame(const net::Target& target, std::string_view payload) {
  if (payload.size() > 0xFFFF) return std::nullopt;
  std::string out;
  if (!wire::AppendSocksAddress(target, out)) return std::nullopt;
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out += "\r\n";
  out += payload;
  return out;
}

std::optional<UdpFrameHead> ParseUdpFrameHead(std::string_view head) {
  std::size_t size = 0;
  auto from = wire::ParseSocksAddress(head, size);
  if (!from || head.size() != size + 4 || head.substr(size + 2) != "\r\n") return std::nullopt;
  std::size_t length = static_cast<uint8_t>(head[size]) << 8 | static_cast<uint8_t>(head[size + 1]);
  return UdpFrameHead{*from, length};
}

}  // namespace pellora::proxycore::outbound::trojan
