#pragma once

// The WireGuard handshake, Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s, built as
// the WireGuard paper lays it out. The initiation carries the initiator's
// ephemeral key, its static key (sealed) and a TAI64N timestamp (sealed); the
// response carries the responder's ephemeral key and an empty sealed payload
// that mixes in the preshared key. Both sides then derive the transport keys
// from the chaining key. These functions fill and read the handshake fields
// only: the type field belongs to obfuscation.h, the MACs to cookie.h.
//
//   initiator: zeroed --CreateInitiation--> initiation created --ConsumeResponse--> completed
//   responder: zeroed --AcceptInitiation--> initiation consumed --CreateResponse--> completed
//   both:      completed --DeriveSessionKeys--> zeroed
//
// A failed step leaves the handshake as it was.

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "awg/curve25519.h"
#include "awg/messages.h"
#include "awg/tai64n.h"

namespace pellora::awg {

enum class HandshakeState { kZeroed, kInitiationCreated, kInitiationConsumed, kCompleted };
std::string_view to_string(HandshakeState state);

struct Identity {
  Key private_key{};
  Key public_key{};
};

// One peer's handshake. Owned by the peer, on the device's thread.
struct Handshake {
  // From the configuration.
  Key remote_static{};
  Key preshared_key{};  // all zeros when none is set
  // Kept from one handshake to the next: the latest initiation accepted.
  Timestamp latest_timestamp{};
  std::optional<std::chrono::steady_clock::time_point> latest_initiation_at;
  // The handshake in flight.
  HandshakeState state = HandshakeState::kZeroed;
  Key hash{};
  Key chaining_key{};
  Key local_ephemeral{};
  Key remote_ephemeral{};
  uint32_t local_index = 0;
  uint32_t remote_index = 0;
};

// Fills the sender index, ephemeral, static and timestamp fields of
// `message`. False when the peer's static key gives no shared secret.
bool CreateInitiation(const Identity& local, Handshake& handshake, uint32_t local_index, const Timestamp& now,
                      std::span<uint8_t, InitiationLayout::kSize> message);

// The responder's first step: opens the static key and timestamp of an
// initiation addressed to `local`. Touches no peer; nullopt when a field does
// not open.
struct OpenedInitiation {
  Key remote_static{};
  Key remote_ephemeral{};
  Timestamp timestamp{};
  Key hash{};
  Key chaining_key{};
  uint32_t sender = 0;
};
std::optional<OpenedInitiation> OpenInitiation(const Identity& local,
                                               std::span<const uint8_t, InitiationLayout::kSize> message);

// The responder's second step, on the peer the static key named: refuses an
// initiation whose timestamp is not later than the latest accepted (a replay)
// or that follows the previous one within kInitiationFloodInterval;
// otherwise takes it as the handshake in flight.
inline constexpr std::chrono::milliseconds kInitiationFloodInterval{20};
bool AcceptInitiation(Handshake& handshake, const OpenedInitiation& opened, std::chrono::steady_clock::time_point now);

// Fills the sender, receiver, ephemeral and empty fields of a response to the
// accepted initiation.
bool CreateResponse(Handshake& handshake, uint32_t local_index, std::span<uint8_t, ResponseLayout::kSize> message);

// The initiator's last step; the caller found `handshake` by the receiver
// index. False when the response does not answer the initiation in flight.
bool ConsumeResponse(const Identity& local, Handshake& handshake,
                     std::span<const uint8_t, ResponseLayout::kSize> message);

struct SessionKeys {
  Key send{};
  Key receive{};
};
// The transport keys of a completed handshake, which returns to zeroed with
// its secrets wiped.
SessionKeys DeriveSessionKeys(Handshake& handshake, bool initiator);

}  // namespace pellora::awg
