#pragma once

// What AmneziaWG changes on the wire, and the framing that applies it. With
// the defaults every datagram is a plain WireGuard message.
//
//   junk       jc datagrams of jmin..jmax random bytes, sent before every
//              handshake initiation (after the signature packets i1..i5)
//   padding    s1..s4 random bytes put in front of an initiation, a response,
//              a cookie reply and a transport message
//   headers    h1..h4: the value of the type field of the same four
//              messages, a single value or a range; the sender picks a value
//              in the range for every message, the receiver takes any
//
// A receiver tells the kinds apart by size and type field: a datagram is an
// initiation when it is exactly s1 + 148 bytes long with a type in h1, and so
// on for the response (s2 + 92) and the cookie reply (s3 + 64); it is a
// transport message when it holds at least s4 + 32 bytes with a type in h4.
// Anything else (junk, signature packets, noise) is dropped. The ranges may
// not overlap, so at most one kind matches.
//
// The type field is written before the MACs are computed, so mac1 and mac2
// cover the value sent; the padding is covered by nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "awg/random_stream.h"
#include "awg/signature_packet.h"
#include "awg/value_range.h"

namespace pellora::awg {

enum class MessageKind { kInitiation, kResponse, kCookieReply, kTransport };
std::string_view to_string(MessageKind kind);

// The smallest message of each kind: the fixed sizes, and an empty transport
// message (a keepalive).
inline constexpr std::array<std::size_t, 4> kMessageSizes = {148, 92, 64, 32};
inline constexpr uint32_t kMaxJunkCount = 128;

struct Obfuscation {
  uint32_t junk_count = 0;
  uint32_t junk_min = 0;
  uint32_t junk_max = 0;
  std::array<uint32_t, 4> padding{};  // by MessageKind
  std::array<ValueRange, 4> headers{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
  std::array<SignaturePacket, 5> signatures;

  bool operator==(const Obfuscation&) const = default;
};

// nullopt when the settings are usable, else the UAPI key at fault.
std::optional<std::string_view> CheckObfuscation(const Obfuscation& settings);

// Sizes `datagram` for a message of `message_size` bytes, fills the padding
// and writes a type value for `kind`; returns the message part, whose type
// field is set.
std::span<uint8_t> StartDatagram(const Obfuscation& settings, MessageKind kind, std::size_t message_size,
                                 std::vector<uint8_t>& datagram, RandomStream& random);

struct Unframed {
  MessageKind kind;
  std::span<uint8_t> message;  // without the padding
};
std::optional<Unframed> Unframe(const Obfuscation& settings, std::span<uint8_t> datagram);

// The datagrams sent before a handshake initiation: the signature packets in
// order, then the junk. `counter` numbers the signature packets and moves on.
std::vector<std::vector<uint8_t>> Preamble(const Obfuscation& settings, RandomStream& random, uint32_t& counter,
                                           std::chrono::system_clock::time_point now);

}  // namespace pellora::awg
