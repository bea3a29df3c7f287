// The peer timers of peer_timers.h: the events that arm and clear them, and
// what each does when it expires. The tunnel's timer loop sleeps until the
// earliest deadline of all peers; arming an earlier one wakes it.

#include <algorithm>

#include "awg/tunnel.h"

namespace pellora::awg {

std::chrono::steady_clock::duration Tunnel::Pick(const ValueRange& seconds) {
  return std::chrono::seconds(random_.Uniform(seconds.low, seconds.high));
}

// Up to a third of a second, so that peers do not retry in step.
std::chrono::milliseconds Tunnel::Jitter() { return std::chrono::milliseconds(random_.Uniform(0, 333)); }

void Tunnel::Arm(std::optional<SteadyTime>& timer, SteadyTime deadline) {
  timer = deadline;
  if (deadline < timer_deadline_) {
    timer_deadline_ = deadline;
    timer_.cancel();
  }
}

void Tunnel::OnDataSent(Peer& peer) {
  if (peer.timers.new_handshake) return;
  Arm(peer.timers.new_handshake,
      Now() + Pick(config_.timing.keepalive_timeout) + Pick(config_.timing.rekey_timeout) + Jitter());
}

void Tunnel::OnDataReceived(Peer& peer) {
  if (peer.timers.send_keepalive) {
    peer.timers.need_another_keepalive = true;
    return;
  }
  Arm(peer.timers.send_keepalive, Now() + Pick(config_.timing.keepalive_timeout));
}

void Tunnel::OnAuthenticatedSent(Peer& peer) { peer.timers.send_keepalive.reset(); }

void Tunnel::OnAuthenticatedReceived(Peer& peer) { peer.timers.new_handshake.reset(); }

void Tunnel::OnAuthenticatedTraversal(Peer& peer) {
  const ValueRange& interval = peer.config.persistent_keepalive;
  if (interval.high == 0) return;
  Arm(peer.timers.persistent_keepalive, Now() + Pick({std::max(interval.low, 1u), interval.high}));
}

void Tunnel::OnHandshakeInitiated(Peer& peer) {
  Arm(peer.timers.retransmit_handshake, Now() + Pick(config_.timing.rekey_timeout) + Jitter());
}

void Tunnel::OnHandshakeComplete(Peer& peer) {
  peer.timers.retransmit_handshake.reset();
  peer.timers.handshake_attempts = 0;
  peer.last_handshake = std::chrono::system_clock::now();
}

void Tunnel::OnSessionDerived(Peer& peer) {
  Arm(peer.timers.zero_key_material, Now() + 3 * Pick(config_.timing.reject_after_time));
}

// Another initiation with a fresh ephemeral key, or, after the last
// attempt, give up: what waited is dropped and the sessions go in time.
void Tunnel::RetransmitHandshake(Peer& peer) {
  if (peer.timers.handshake_attempts >= peer.timers.max_attempts) {
    counters_.dropped_outbound += peer.staged.size();
    peer.staged.clear();
    if (!peer.timers.zero_key_material) {
      Arm(peer.timers.zero_key_material, Now() + 3 * Pick(config_.timing.reject_after_time));
    }
    return;
  }
  ++peer.timers.handshake_attempts;
  SendInitiation(peer);
}

void Tunnel::RunExpiredTimers() {
  const SteadyTime now = Now();
  auto expired = [now](std::optional<SteadyTime>& timer) {
    if (!timer || *timer > now) return false;
    timer.reset();
    return true;
  };
  for (auto& [key, slot] : peers_) {
    Peer& peer = *slot;
    if (expired(peer.timers.retransmit_handshake)) RetransmitHandshake(peer);
    if (expired(peer.timers.send_keepalive)) {
      SendKeepalive(peer);
      if (std::exchange(peer.timers.need_another_keepalive, false)) {
        Arm(peer.timers.send_keepalive, now + Pick(config_.timing.keepalive_timeout));
      }
    }
    if (expired(peer.timers.new_handshake)) StartHandshake(peer);
    if (expired(peer.timers.zero_key_material)) ResetSessions(peer);
    if (expired(peer.timers.persistent_keepalive)) SendKeepalive(peer);
  }
}

}  // namespace pellora::awg
