#pragma once

// The transport keys of one session and the three slots a peer keeps them in
// (WireGuard paper, "Transport Data Key Derivation" and "Key Rotation"):
//
//   next      derived as responder, not yet confirmed: the initiator sends
//             first, so we may not send with it before a message arrives on it
//   current   the session we send with
//   previous  the session before, still accepted for late messages
//
//   installed as initiator:  new -> current, current -> previous, next dropped
//   installed as responder:  new -> next (the old next dropped)
//   message received on next: next -> current, current -> previous
//
// Owned by the peer, on the device's thread. Keys are wiped on destruction.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "awg/curve25519.h"
#include "awg/replay.h"

namespace pellora::awg {

struct Keypair {
  Keypair() = default;
  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;
  ~Keypair();

  Key send_key{};
  Key receive_key{};
  uint64_t send_counter = 0;
  ReplayWindow replay;
  std::chrono::steady_clock::time_point created{};
  bool initiator = false;
  uint32_t local_index = 0;
  uint32_t remote_index = 0;
  // Picked when the session is made, from the device's timing settings.
  std::chrono::steady_clock::duration rekey_after{};
  std::chrono::steady_clock::duration reject_after{};
};

using Keypairs = std::vector<std::unique_ptr<Keypair>>;

class KeypairSlots {
 public:
  Keypair* previous() const { return previous_.get(); }
  Keypair* current() const { return current_.get(); }
  Keypair* next() const { return next_.get(); }

  // Installs a new session; returns the sessions it pushed out.
  Keypairs Install(std::unique_ptr<Keypair> keypair);
  // After a message arrived on `received`: promotes it when it is next.
  // Returns the session pushed out, if any.
  Keypairs Confirm(const Keypair* received);
  // Empties every slot.
  Keypairs Clear();

 private:
  std::unique_ptr<Keypair> previous_;
  std::unique_ptr<Keypair> current_;
  std::unique_ptr<Keypair> next_;
};

}  // namespace pellora::awg
