#pragma once

// The client side of SOCKS5 (RFC 1928, RFC 1929), as byte layouts. Pure:
// no I/O.
//
//   greeting   VER=5 NMETHODS METHODS...       -> VER METHOD
//   password   VER=1 ULEN USER PLEN PASS        -> VER STATUS
//   request    VER=5 CMD RSV=0 ADDR             -> VER REP RSV ADDR
//   UDP packet RSV(2)=0 FRAG=0 ADDR DATA

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore::socks5 {

inline constexpr uint8_t kMethodNone = 0x00;
inline constexpr uint8_t kMethodPassword = 0x02;
inline constexpr uint8_t kMethodRefused = 0xFF;
inline constexpr uint8_t kCommandConnect = 0x01;
inline constexpr uint8_t kCommandUdpAssociate = 0x03;

// Offers "no authentication", and user/password when `with_password`.
std::string Greeting(bool with_password);
// The method the server chose; nullopt when the answer is not SOCKS5 or
// names a method that was not offered.
std::optional<uint8_t> ParseMethodChoice(std::string_view answer, bool with_password);
// nullopt when the user name or password is empty or over 255 bytes.
std::optional<std::string> PasswordRequest(std::string_view user, std::string_view password);
bool PasswordAccepted(std::string_view answer);
// nullopt when the target cannot be written (empty or over-long name).
std::optional<std::string> Request(uint8_t command, const net::Target& target);

// The fixed head of a reply: VER REP RSV ATYP (4 bytes) and, for a name,
// its length byte. Tells how many more bytes the bound address takes.
struct ReplyHead {
  uint8_t status = 0;
  std::size_t address_rest = 0;  // bytes after the 5 read so far
};
std::optional<ReplyHead> ParseReplyHead(std::string_view first5);

std::optional<std::string> UdpPacket(const net::Target& target, std::string_view payload);
// The source and payload of a relayed datagram; nullopt for a fragment or a
// malformed packet.
struct UdpDatagram {
  net::Target from;
  std::string_view payload;
};
std::optional<UdpDatagram> ParseUdpPacket(std::string_view packet);

}  // namespace pellora::proxycore::socks5
