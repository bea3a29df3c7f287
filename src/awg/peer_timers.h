#pragma once

// The timers of one peer (WireGuard paper, "Timers"), kept as deadlines on
// the device's clock; the device runs one Asio timer for the earliest of all
// of them (tunnel.h). What sets and clears each, named after the events in
// timers.cpp:
//
//   retransmit_handshake  initiation sent: rekey timeout + jitter; cleared
//                         when the handshake completes. On expiry another
//                         initiation, until max_attempts, then give up.
//   send_keepalive        data received: keepalive timeout, unless pending;
//                         cleared by any packet sent. On expiry a keepalive.
//   new_handshake         data sent: keepalive + rekey timeout + jitter,
//                         unless pending; cleared by any packet received.
//                         On expiry a new handshake (the peer went quiet).
//   zero_key_material     session made: 3 x reject after time. On expiry
//                         every session and the handshake are wiped.
//   persistent_keepalive  any packet sent or received: the peer's interval.
//                         On expiry a keepalive.

#include <chrono>
#include <cstdint>
#include <optional>

namespace pellora::awg {

using SteadyTime = std::chrono::steady_clock::time_point;

struct PeerTimers {
  std::optional<SteadyTime> retransmit_handshake;
  std::optional<SteadyTime> send_keepalive;
  std::optional<SteadyTime> new_handshake;
  std::optional<SteadyTime> zero_key_material;
  std::optional<SteadyTime> persistent_keepalive;

  // Initiations sent in the current series, and the limit picked for it.
  uint32_t handshake_attempts = 0;
  uint32_t max_attempts = 0;
  // Data arrived while a keepalive was pending: send one more after it.
  bool need_another_keepalive = false;

  std::optional<SteadyTime> Earliest() const {
    std::optional<SteadyTime> earliest;
    for (const auto& timer :
         {retransmit_handshake, send_keepalive, new_handshake, zero_key_material, persistent_keepalive}) {
      if (timer && (!earliest || *timer < *earliest)) earliest = timer;
    }
    return earliest;
  }
};

}  // namespace pellora::awg
