#pragma once

// The MACs at the end of every handshake message and the cookie replies
// (WireGuard paper, "Cookie MACs"). mac1 = MAC(Hash("mac1----" || the
// receiver's public key), message up to mac1) proves the sender knows whom it
// talks to. mac2 = MAC(cookie, message up to mac2) when the sender holds a
// fresh cookie, zeros otherwise. A device under load answers a handshake
// message whose mac2 does not verify with a cookie reply instead: the cookie
// is MAC(secret, source address and port), sealed with XChaCha20-Poly1305
// under Hash("cookie--" || the device's public key), with the message's mac1
// as associated data. The secret changes every kCookieRefreshTime.
//
// Both classes belong to the device's thread.

#include <chrono>
#include <optional>
#include <span>

#include "awg/blake2s.h"
#include "awg/messages.h"

namespace pellora::awg {

using SteadyTime = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kCookieRefreshTime{120};

// Checks the handshake messages a device receives; keyed by its own public key.
class CookieChecker {
 public:
  void SetLocalKey(const Key& public_key);
  bool CheckMac1(std::span<const uint8_t> message) const;
  // `source` is the sender's address bytes followed by its port.
  bool CheckMac2(std::span<const uint8_t> message, std::span<const uint8_t> source, SteadyTime now);
  // Fills the receiver, nonce and cookie fields of a reply to `message`.
  void CreateReply(std::span<const uint8_t> message, uint32_t receiver, std::span<const uint8_t> source, SteadyTime now,
                   std::span<uint8_t, CookieReplyLayout::kSize> reply);

 private:
  Mac Cookie(std::span<const uint8_t> source, SteadyTime now);

  Key mac1_key_{};
  Key cookie_key_{};
  Key secret_{};
  std::optional<SteadyTime> secret_made_;
};

// Puts the MACs on the handshake messages a device sends to one peer and
// takes the peer's cookie replies; keyed by the peer's public key.
class CookieGenerator {
 public:
  void SetRemoteKey(const Key& public_key);
  void AddMacs(std::span<uint8_t> message, SteadyTime now);
  // True when the reply answers the last message sent and opened.
  bool ConsumeReply(std::span<const uint8_t, CookieReplyLayout::kSize> reply, SteadyTime now);

 private:
  Key mac1_key_{};
  Key cookie_key_{};
  std::optional<Mac> last_mac1_;
  std::optional<Mac> cookie_;
  SteadyTime cookie_at_{};
};

}  // namespace pellora::awg
