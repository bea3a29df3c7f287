#pragma once

// What a device reports about its peers and its traffic.

#include <chrono>
#include <cstdint>
#include <optional>

#include "awg/bind.h"
#include "awg/curve25519.h"

namespace pellora::awg {

struct PeerStatus {
  Key public_key{};
  std::optional<Endpoint> endpoint;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
  uint32_t sessions = 0;  // sessions made since the peer was added
  bool can_send = false;  // holds a confirmed session it may send with
  std::optional<std::chrono::system_clock::time_point> last_handshake;
};

// Datagrams and packets dropped: junk, forgeries, replays, packets without a
// route or a session, a full socket.
struct DeviceCounters {
  uint64_t dropped_inbound = 0;
  uint64_t dropped_outbound = 0;
};

}  // namespace pellora::awg
