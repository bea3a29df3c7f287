#pragma once

// SOCKS5 (RFC 1928) and its username/password authentication (RFC 1929),
// the client's and the server's messages, and the SOCKS address form that
// the Shadowsocks and Trojan headers use too. Pure byte layouts, no I/O.
//
//   greeting  VER=5 NMETHODS METHODS...  -> VER METHOD
//   password  VER=1 ULEN USER PLEN PASS  -> VER STATUS (0 = accepted)
//   request   VER=5 CMD RSV=0 ADDR       -> VER REP RSV=0 ADDR
//   datagram  RSV(2)=0 FRAG=0 ADDR DATA  (both ways through a UDP relay)
//   ADDR      ATYP(1) ADDR PORT(2, big endian)
//             ATYP 1 = IPv4 (4 bytes), 3 = name (length byte + name), 4 = IPv6 (16)
//
// A host goes out as an IP address when ParseHostAddress reads it as one
// (brackets dropped, an IPv4-mapped address as IPv4), otherwise as a name of
// 1 to 255 bytes. Addresses read come back as canonical text (FormatIp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/host_port.h"

namespace pellora::wire {

// Appends `target` in SOCKS form. False when the host is a name that is
// empty or longer than 255 bytes (nothing is appended then).
bool AppendSocksAddress(const HostPort& target, std::string& out);

// The whole size (type, address and port) of the SOCKS-form address at the
// start of `bytes`: 0 when more bytes are needed to tell (the type, and for a
// name its length byte), nullopt for an unknown type or an empty name.
std::optional<std::size_t> SocksAddressSize(std::string_view bytes);

// The SOCKS-form address at the start of `bytes`; `size` receives the number
// of bytes it took. nullopt when truncated, of an unknown type, or a name
// that is empty or holds a NUL byte.
std::optional<HostPort> ParseSocksAddress(std::string_view bytes, std::size_t& size);

inline constexpr uint8_t kSocks5Version = 5;

// Authentication methods, offered in the greeting and chosen in the answer.
inline constexpr uint8_t kSocks5NoAuth = 0x00;
inline constexpr uint8_t kSocks5PasswordAuth = 0x02;
inline constexpr uint8_t kSocks5NoAcceptableMethod = 0xFF;

// Request commands.
inline constexpr uint8_t kSocks5Connect = 0x01;
inline constexpr uint8_t kSocks5UdpAssociate = 0x03;

enum class Socks5Reply : uint8_t {
  kSucceeded = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

// Greeting and method choice.

// Offers "no authentication", and username/password when `with_password`.
std::string BuildSocks5Greeting(bool with_password);
// The size of the greeting at the start of `data`: 0 when more bytes are
// needed, nullopt when VER is not 5.
std::optional<std::size_t> Socks5GreetingSize(std::string_view data);
// True when the complete greeting at the start of `greeting` offers `method`.
bool Socks5GreetingOffers(std::string_view greeting, uint8_t method);
// The server's answer to a greeting: the method it chose, or
// kSocks5NoAcceptableMethod.
std::string BuildSocks5MethodChoice(uint8_t method);
// The method the server chose; nullopt when the answer is not SOCKS5 or
// names a method that was not offered.
std::optional<uint8_t> ParseSocks5MethodChoice(std::string_view answer, bool with_password);

// Username/password authentication, the client's side.

// nullopt when the user name or password is empty or over 255 bytes.
std::optional<std::string> BuildSocks5PasswordRequest(std::string_view user, std::string_view password);
bool Socks5PasswordAccepted(std::string_view answer);
// The server's answer to it.
std::string BuildSocks5PasswordStatus(bool accepted);

// Request and reply.

// nullopt when the target cannot be written (an empty or over-long name).
std::optional<std::string> BuildSocks5Request(uint8_t command, const HostPort& target);

// The number of bytes of the complete request at the start of `data`: 0
// when more bytes are needed, nullopt when the request is malformed.
std::optional<std::size_t> Socks5RequestSize(std::string_view data);

struct Socks5Request {
  uint8_t command = 0;
  HostPort target;
};
// Parses the complete request at the start of `data`; nullopt when
// malformed or incomplete.
std::optional<Socks5Request> ParseSocks5Request(std::string_view data);

// A reply with the address the server bound. A bound address that cannot
// be written goes out as 0.0.0.0 port 0, as when the server cannot tell it.
std::string BuildSocks5Reply(Socks5Reply reply, const HostPort& bound);

// The first five bytes of a reply, VER REP RSV ATYP and one more, tell the
// status and how many bytes of the bound address are still to come; the
// address itself is ParseSocksAddress of the bytes from ATYP on.
struct Socks5ReplyHead {
  uint8_t status = 0;
  std::size_t address_rest = 0;  // bytes after the 5 read so far
};
std::optional<Socks5ReplyHead> ParseSocks5ReplyHead(std::string_view first5);

// UDP datagrams. The client writes the target into the header and the relay
// the source of an answer, in the same layout.

// nullopt when the address cannot be written.
std::optional<std::string> BuildSocks5Datagram(const HostPort& address, std::string_view payload);

struct Socks5Datagram {
  HostPort address;
  std::string_view payload;  // points into the parsed datagram
};
// nullopt for a fragment or a malformed datagram.
std::optional<Socks5Datagram> ParseSocks5Datagram(std::string_view datagram);

}  // namespace pellora::wire
