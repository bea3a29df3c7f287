#pragma once

// IP address and prefix texts, parsed and written without the system's
// resolver or socket headers. Dotted IPv4 takes exactly four decimal fields
// without leading zeros; IPv6 takes the usual colon forms, a dotted IPv4 tail
// and, for a bare address only, a zone ("%eth0"). Written forms are canonical:
// dotted decimal for IPv4, the compressed lower-case form for IPv6 with an
// IPv4-mapped address written as "::ffff:" and its dotted tail.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::cores {

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first four
  bool is4 = false;
  std::string zone;  // IPv6 only; empty when none

  // True for an IPv4 address or an IPv6 address of the form ::ffff:a.b.c.d.
  bool IsIPv4OrMapped() const;
  // The IPv4 address itself, for IPv4 and IPv4-mapped addresses.
  std::optional<std::array<uint8_t, 4>> IPv4() const;
  int Bits() const { return is4 ? 32 : 128; }
};

std::optional<IpAddress> ParseIp(std::string_view text);

// "address/bits" with bits in 0..32 or 0..128; no zone.
struct IpPrefix {
  IpAddress address;
  int bits = 0;
};
std::optional<IpPrefix> ParseIpPrefix(std::string_view text);

// Canonical text; the zone, if any, follows after "%".
std::string FormatIp(const IpAddress& address);
std::string FormatIPv4(const std::array<uint8_t, 4>& octets);

// The dotted form of `text` when it is an IPv4 or IPv4-mapped IPv6 address.
std::optional<std::string> DottedIPv4(std::string_view text);

}  // namespace pellora::cores
