#pragma once

// TAI64N timestamps (12 bytes: the TAI64 label of the second, big-endian,
// then the nanoseconds, big-endian). An initiator puts one in every
// handshake initiation; a responder accepts an initiation only when its
// timestamp is later than the last one it accepted from that peer, which
// refuses replayed initiations. Big-endian order makes a byte comparison a
// time comparison.

#include <array>
#include <chrono>
#include <cstdint>

namespace pellora::awg {

using Timestamp = std::array<uint8_t, 12>;

Timestamp Tai64n(std::chrono::system_clock::time_point when);

inline bool IsAfter(const Timestamp& later, const Timestamp& earlier) { return later > earlier; }

}  // namespace pellora::awg
