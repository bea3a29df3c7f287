#pragma once

// IP addresses and prefixes as text and as the bytes that stand in packets,
// parsed and written without the system's resolver or socket headers.
//
// Dotted IPv4 takes exactly four decimal fields without leading zeros; IPv6
// takes the colon forms of RFC 4291, a dotted IPv4 tail and, for a bare
// address only, a zone ("%eth0"). Written forms are canonical (RFC 5952):
// dotted decimal for IPv4, the compressed lower-case form for IPv6 with an
// IPv4-mapped address written as "::ffff:" and its dotted tail.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::wire {

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 uses the first four, the rest stay zero
  bool is4 = false;
  std::string zone;  // IPv6 only; empty when none

  // True for an IPv4 address or an IPv6 address of the form ::ffff:a.b.c.d.
  bool IsIPv4OrMapped() const;
  // The IPv4 address itself, for IPv4 and IPv4-mapped addresses.
  std::optional<std::array<uint8_t, 4>> IPv4() const;
  int Bits() const { return is4 ? 32 : 128; }
  // The 4 or 16 bytes as they stand in a packet.
  std::string Raw() const;
  // An IPv4-mapped address as its IPv4 address; any other as it is.
  IpAddress Unmapped() const;
  // An IPv4 address as ::ffff:a.b.c.d; any other as it is.
  IpAddress Mapped() const;

  bool operator==(const IpAddress&) const = default;
};

// 4 bytes give an IPv4 address, 16 an IPv6 one; any other size nullopt.
std::optional<IpAddress> IpFromRaw(std::string_view raw);

std::optional<IpAddress> ParseIp(std::string_view text);

// An address where a host name may stand (a SOCKS or HTTP target, a
// nameserver, a rule's address): IPv4 or IPv6, either possibly in brackets
// ("[::1]"), without a zone. An IPv4-mapped address comes back as its IPv4
// address, so that "::ffff:10.0.0.1" and "10.0.0.1" are the same host.
std::optional<IpAddress> ParseHostAddress(std::string_view host);

// Canonical text; the zone, if any, follows after "%".
std::string FormatIp(const IpAddress& address);

// "address/bits" with bits in 0..32 or 0..128, written in decimal without
// leading zeros; no zone. Host bits are kept as written.
struct IpPrefix {
  IpAddress address;
  int bits = 0;

  // True when the first `bits` bits of `ip` are those of the prefix. The
  // families must match: an IPv4-mapped address is not in an IPv4 prefix
  // until it is unmapped, as ParseHostAddress does.
  bool Contains(const IpAddress& ip) const;
};
std::optional<IpPrefix> ParseIpPrefix(std::string_view text);

}  // namespace pellora::wire
