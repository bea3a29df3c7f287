#include "awg/noise.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "awg/aead.h"
#include "awg/blake2s.h"

namespace pellora::awg {
namespace {

using L = InitiationLayout;
using R = ResponseLayout;

Bytes Text(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// The chaining key and hash every handshake starts from.
struct Start {
  Key chaining_key;
  Key hash;
};
const Start& Initial() {
  static const Start start = [] {
    Key ck = Hash({Text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
    return Start{ck, Hash({ck, Text("WireGuard v1 zx2c4 Jason@zx2c4.com")})};
  }();
  return start;
}

// The running state of one message: the chaining key and the hash.
struct Transcript {
  Key ck;
  Key h;

  void MixHash(Bytes data) { h = Hash({h, data}); }
  void MixKey(Bytes input) {
    std::array<Key, 1> out;
    Kdf(ck, input, out);
    ck = out[0];
  }
  // Mixes `input` and returns the key for one AEAD field.
  Key MixKeyForField(Bytes input) {
    std::array<Key, 2> out;
    Kdf(ck, input, out);
    ck = out[0];
    return out[1];
  }
  // Mixes the preshared key: one part goes to the hash, one keys the field.
  Key MixPreshared(const Key& psk) {
    std::array<Key, 3> out;
    Kdf(ck, psk, out);
    ck = out[0];
    MixHash(out[1]);
    return out[2];
  }
  void SealField(const Key& key, Bytes plain, std::span<uint8_t> out) {
    Seal(key, 0, plain, h, out);
    MixHash(out);
  }
  bool OpenField(const Key& key, Bytes sealed, std::span<uint8_t> out) {
    if (!Open(key, 0, sealed, h, out)) return false;
    MixHash(sealed);
    return true;
  }
};

Transcript Begin(const Key& responder_static) {
  Transcript t{Initial().chaining_key, Initial().hash};
  t.MixHash(responder_static);
  return t;
}

template <class T>
void Wipe(T& value) {
  sodium_memzero(&value, sizeof value);
}

}  // namespace

std::string_view to_string(HandshakeState state) {
  switch (state) {
    case HandshakeState::kZeroed:
      return "zeroed";
    case HandshakeState::kInitiationCreated:
      return "initiation created";
    case HandshakeState::kInitiationConsumed:
      return "initiation consumed";
    case HandshakeState::kCompleted:
      return "completed";
  }
  return "unknown";
}

bool CreateInitiation(const Identity& local, Handshake& handshake, uint32_t local_index, const Timestamp& now,
                      std::span<uint8_t, L::kSize> message) {
  auto static_static = SharedSecret(local.private_key, handshake.remote_static);
  Key ephemeral = GeneratePrivateKey();
  Key ephemeral_public = PublicKey(ephemeral);
  auto ephemeral_static = SharedSecret(ephemeral, handshake.remote_static);
  if (!static_static || !ephemeral_static) return false;

  Transcript t = Begin(handshake.remote_static);
  WriteLe32(message, L::kSender, local_index);
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), message.begin() + L::kEphemeral);
  t.MixKey(ephemeral_public);
  t.MixHash(ephemeral_public);
  t.SealField(t.MixKeyForField(*ephemeral_static), local.public_key, message.subspan(L::kStatic, kKeySize + kTagSize));
  t.SealField(t.MixKeyForField(*static_static), now, message.subspan(L::kTimestamp, now.size() + kTagSize));

  handshake.state = HandshakeState::kInitiationCreated;
  handshake.hash = t.h;
  handshake.chaining_key = t.ck;
  handshake.local_ephemeral = ephemeral;
  handshake.local_index = local_index;
  Wipe(ephemeral);
  return true;
}

std::optional<OpenedInitiation> OpenInitiation(const Identity& local, std::span<const uint8_t, L::kSize> message) {
  OpenedInitiation opened;
  std::copy_n(message.begin() + L::kEphemeral, kKeySize, opened.remote_ephemeral.begin());
  auto ephemeral_static = SharedSecret(local.private_key, opened.remote_ephemeral);
  if (!ephemeral_static) return std::nullopt;

  Transcript t = Begin(local.public_key);
  t.MixKey(opened.remote_ephemeral);
  t.MixHash(opened.remote_ephemeral);
  if (!t.OpenField(t.MixKeyForField(*ephemeral_static), message.subspan(L::kStatic, kKeySize + kTagSize),
                   opened.remote_static)) {
    return std::nullopt;
  }
  auto static_static = SharedSecret(local.private_key, opened.remote_static);
  if (!static_static) return std::nullopt;
  if (!t.OpenField(t.MixKeyForField(*static_static), message.subspan(L::kTimestamp, opened.timestamp.size() + kTagSize),
                   opened.timestamp)) {
    return std::nullopt;
  }
  opened.hash = t.h;
  opened.chaining_key = t.ck;
  opened.sender = ReadLe32(message, L::kSender);
  return opened;
}

bool AcceptInitiation(Handshake& handshake, const OpenedInitiation& opened, std::chrono::steady_clock::time_point now) {
  if (opened.remote_static != handshake.remote_static) return false;
  if (!IsAfter(opened.timestamp, handshake.latest_timestamp)) return false;
  if (handshake.latest_initiation_at && now - *handshake.latest_initiation_at < kInitiationFloodInterval) return false;
  handshake.latest_timestamp = opened.timestamp;
  handshake.latest_initiation_at = now;
  handshake.state = HandshakeState::kInitiationConsumed;
  handshake.hash = opened.hash;
  handshake.chaining_key = opened.chaining_key;
  handshake.remote_ephemeral = opened.remote_ephemeral;
  handshake.remote_index = opened.sender;
  return true;
}

bool CreateResponse(Handshake& handshake, uint32_t local_index, std::span<uint8_t, R::kSize> message) {
  if (handshake.state != HandshakeState::kInitiationConsumed) return false;
  Key ephemeral = GeneratePrivateKey();
  Key ephemeral_public = PublicKey(ephemeral);
  auto ephemeral_ephemeral = SharedSecret(ephemeral, handshake.remote_ephemeral);
  auto ephemeral_static = SharedSecret(ephemeral, handshake.remote_static);
  Wipe(ephemeral);
  if (!ephemeral_ephemeral || !ephemeral_static) return false;

  Transcript t{handshake.chaining_key, handshake.hash};
  WriteLe32(message, R::kSender, local_index);
  WriteLe32(message, R::kReceiver, handshake.remote_index);
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), message.begin() + R::kEphemeral);
  t.MixKey(ephemeral_public);
  t.MixHash(ephemeral_public);
  t.MixKey(*ephemeral_ephemeral);
  t.MixKey(*ephemeral_static);
  t.SealField(t.MixPreshared(handshake.preshared_key), {}, message.subspan(R::kEmpty, kTagSize));

  handshake.state = HandshakeState::kCompleted;
  handshake.hash = t.h;
  handshake.chaining_key = t.ck;
  handshake.local_index = local_index;
  return true;
}

bool ConsumeResponse(const Identity& local, Handshake& handshake, std::span<const uint8_t, R::kSize> message) {
  if (handshake.state != HandshakeState::kInitiationCreated) return false;
  if (ReadLe32(message, R::kReceiver) != handshake.local_index) return false;
  Key remote_ephemeral;
  std::copy_n(message.begin() + R::kEphemeral, kKeySize, remote_ephemeral.begin());
  auto ephemeral_ephemeral = SharedSecret(handshake.local_ephemeral, remote_ephemeral);
  auto static_ephemeral = SharedSecret(local.private_key, remote_ephemeral);
  if (!ephemeral_ephemeral || !static_ephemeral) return false;

  Transcript t{handshake.chaining_key, handshake.hash};
  t.MixKey(remote_ephemeral);
  t.MixHash(remote_ephemeral);
  t.MixKey(*ephemeral_ephemeral);
  t.MixKey(*static_ephemeral);
  std::array<uint8_t, 0> empty;
  if (!t.OpenField(t.MixPreshared(handshake.preshared_key), message.subspan(R::kEmpty, kTagSize), empty)) return false;

  handshake.state = HandshakeState::kCompleted;
  handshake.hash = t.h;
  handshake.chaining_key = t.ck;
  handshake.remote_ephemeral = remote_ephemeral;
  handshake.remote_index = ReadLe32(message, R::kSender);
  Wipe(handshake.local_ephemeral);
  return true;
}

SessionKeys DeriveSessionKeys(Handshake& handshake, bool initiator) {
  std::array<Key, 2> out;
  Kdf(handshake.chaining_key, {}, out);
  SessionKeys keys = initiator ? SessionKeys{out[0], out[1]} : SessionKeys{out[1], out[0]};
  Wipe(out);
  Wipe(handshake.hash);
  Wipe(handshake.chaining_key);
  Wipe(handshake.local_ephemeral);
  Wipe(handshake.remote_ephemeral);
  handshake.state = HandshakeState::kZeroed;
  return keys;
}

}  // namespace pellora::awg
