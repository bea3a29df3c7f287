#pragma once

// AmneziaWG signature packets (the keys i1..i5): datagrams sent before a
// handshake initiation that make the start of a session look like another
// protocol. Each is described by a sequence of tags, blanks between tags
// allowed:
//
//   <b 0xHEX>  these bytes (an even, non-zero number of hex digits)
//   <r N>      N random bytes
//   <rd N>     N random decimal digits (ASCII)
//   <rc N>     N random letters a-z, A-Z (ASCII)
//   <t>        the time: Unix seconds, 4 bytes, big-endian
//   <c>        the device's signature packet counter: 4 bytes, big-endian,
//              one more for every signature packet sent
//
// N is 1 or more; a whole packet holds at most kMaxDatagram bytes. The byte
// order and width of <t> and <c> are not fixed by the public descriptions;
// network order and 32 bits are our choice.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "awg/random_stream.h"

namespace pellora::awg {

// The largest UDP payload over IPv4.
inline constexpr std::size_t kMaxDatagram = 65507;

class SignaturePacket {
 public:
  // The empty text gives the empty description, which sends nothing.
  static std::optional<SignaturePacket> Parse(std::string_view text);

  bool empty() const { return parts_.empty(); }
  std::vector<uint8_t> Render(RandomStream& random, uint32_t counter, std::chrono::system_clock::time_point now) const;

  bool operator==(const SignaturePacket&) const = default;

 private:
  enum class Tag { kBytes, kRandom, kDigits, kLetters, kTime, kCounter };
  struct Part {
    Tag tag = Tag::kBytes;
    std::vector<uint8_t> bytes;  // kBytes only
    uint32_t count = 0;          // kRandom, kDigits, kLetters
    bool operator==(const Part&) const = default;
  };
  static std::optional<Part> ParseTag(std::string_view name, std::string_view argument);

  std::vector<Part> parts_;
};

}  // namespace pellora::awg
