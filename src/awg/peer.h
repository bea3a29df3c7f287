#pragma once

// One peer of the device and everything the device keeps for it. Owned by
// the tunnel, on the device's thread.

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "awg/cookie.h"
#include "awg/device_config.h"
#include "awg/keypair.h"
#include "awg/noise.h"
#include "awg/peer_timers.h"

namespace pellora::awg {

// Packets kept while no session can carry them; the oldest go first.
inline constexpr std::size_t kMaxStagedPackets = 128;

struct Peer {
  PeerConfig config;
  // Where datagrams go: the configured endpoint, then the source of the
  // latest authenticated datagram from the peer.
  std::optional<Endpoint> endpoint;
  Handshake handshake;
  CookieGenerator cookies;
  KeypairSlots keypairs;
  PeerTimers timers;
  std::deque<std::vector<uint8_t>> staged;
  std::optional<SteadyTime> last_initiation_sent;

  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
  uint32_t sessions = 0;
  std::optional<std::chrono::system_clock::time_point> last_handshake;
};

}  // namespace pellora::awg
