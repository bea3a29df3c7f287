#include "proxycore/outbound/socks5/handshake.h"

#include "proxycore/outbound/address.h"

namespace pellora::proxycore::socks5 {

std::string Greeting(bool with_password) {
  if (with_password) return std::string{5, 2, kMethodNone, kMethodPassword};
  return std::string{5, 1, kMethodNone};
}

std::optional<uint8_t> ParseMethodChoice(std::string_view answer, bool with_password) {
  if (answer.size() != 2 || answer[0] != 5) return std::nullopt;
  auto method = static_cast<uint8_t>(answer[1]);
  if (method == kMethodNone || (with_password && method == kMethodPassword)) return method;
  return std::nullopt;
}

std::optional<std::string> PasswordRequest(std::string_view user, std::string_view password) {
  if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255) return std::nullopt;
  std::string out{1, static_cast<char>(user.size())};
  out += user;
  out.push_back(static_cast<char>(password.size()));
  out += password;
  return out;
}

bool PasswordAccepted(std::string_view answer) { return answer.size() == 2 && answer[0] == 1 && answer[1] == 0; }

std::optional<std::string> Request(uint8_t command, const net::Target& target) {
  std::string out{5, static_cast<char>(command), 0};
  if (!AppendSocksAddress(target, out)) return std::nullopt;
  return out;
}

std::optional<ReplyHead> ParseReplyHead(std::string_view first5) {
  if (first5.size() != 5 || first5[0] != 5) return std::nullopt;
  ReplyHead head;
  head.status = static_cast<uint8_t>(first5[1]);
  switch (first5[3]) {
    case 1:
      head.address_rest = 3 + 2;
      break;
    case 3:
      head.address_rest = static_cast<uint8_t>(first5[4]) + 2;
      break;
    case 4:
      head.address_rest = 15 + 2;
      break;
    default:
      return std::nullopt;
  }
  return head;
}

std::optional<std::string> UdpPacket(const net::Target& target, std::string_view payload) {
  std::string out{0, 0, 0};
  if (!AppendSocksAddress(target, out)) return std::nullopt;
  out += payload;
  return out;
}

std::optional<UdpDatagram> ParseUdpPacket(std::string_view packet) {
  if (packet.size() < 4 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0) return std::nullopt;
  std::size_t size = 0;
  auto from = ParseSocksAddress(packet.substr(3), size);
  if (!from) return std::nullopt;
  return UdpDatagram{*from, packet.substr(3 + size)};
}

}  // namespace pellora::proxycore::socks5
