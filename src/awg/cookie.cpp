#include "awg/cookie.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "awg/aead.h"
#include "base/token.h"

namespace pellora::awg {
namespace {

constexpr std::size_t kMacSize = 16;

Key LabelKey(std::string_view label, const Key& public_key) {
  return Hash({Bytes(reinterpret_cast<const uint8_t*>(label.data()), label.size()), public_key});
}

// The message up to its mac1 and up to its mac2.
Bytes UpToMac1(std::span<const uint8_t> message) { return message.first(message.size() - 2 * kMacSize); }
Bytes UpToMac2(std::span<const uint8_t> message) { return message.first(message.size() - kMacSize); }
Bytes Mac1Of(std::span<const uint8_t> message) { return message.subspan(message.size() - 2 * kMacSize, kMacSize); }
Bytes Mac2Of(std::span<const uint8_t> message) { return message.last(kMacSize); }

bool Equal(Bytes a, Bytes b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

template <class Array>
void FillRandom(Array& out) {
  auto random = RandomBytes(out.size());
  std::copy(random.begin(), random.end(), out.begin());
}

}  // namespace

void CookieChecker::SetLocalKey(const Key& public_key) {
  mac1_key_ = LabelKey("mac1----", public_key);
  cookie_key_ = LabelKey("cookie--", public_key);
}

bool CookieChecker::CheckMac1(std::span<const uint8_t> message) const {
  return Equal(KeyedMac(mac1_key_, UpToMac1(message)), Mac1Of(message));
}

Mac CookieChecker::Cookie(std::span<const uint8_t> source, SteadyTime now) {
  if (!secret_made_ || now - *secret_made_ >= kCookieRefreshTime) {
    FillRandom(secret_);
    secret_made_ = now;
  }
  return KeyedMac(secret_, source);
}

bool CookieChecker::CheckMac2(std::span<const uint8_t> message, std::span<const uint8_t> source, SteadyTime now) {
  Mac cookie = Cookie(source, now);
  return Equal(KeyedMac(cookie, UpToMac2(message)), Mac2Of(message));
}

void CookieChecker::CreateReply(std::span<const uint8_t> message, uint32_t receiver, std::span<const uint8_t> source,
                                SteadyTime now, std::span<uint8_t, CookieReplyLayout::kSize> reply) {
  using C = CookieReplyLayout;
  WriteLe32(reply, C::kReceiver, receiver);
  std::array<uint8_t, kExtendedNonceSize> nonce;
  FillRandom(nonce);
  std::copy(nonce.begin(), nonce.end(), reply.begin() + C::kNonce);
  Mac cookie = Cookie(source, now);
  SealExtended(cookie_key_, nonce, cookie, Mac1Of(message), reply.subspan(C::kCookie, kMacSize + kTagSize));
}

void CookieGenerator::SetRemoteKey(const Key& public_key) {
  mac1_key_ = LabelKey("mac1----", public_key);
  cookie_key_ = LabelKey("cookie--", public_key);
  last_mac1_.reset();
  cookie_.reset();
}

void CookieGenerator::AddMacs(std::span<uint8_t> message, SteadyTime now) {
  Mac mac1 = KeyedMac(mac1_key_, UpToMac1(message));
  std::copy(mac1.begin(), mac1.end(), message.end() - 2 * kMacSize);
  last_mac1_ = mac1;
  Mac mac2{};
  if (cookie_ && now - cookie_at_ < kCookieRefreshTime) mac2 = KeyedMac(*cookie_, UpToMac2(message));
  std::copy(mac2.begin(), mac2.end(), message.end() - kMacSize);
}

bool CookieGenerator::ConsumeReply(std::span<const uint8_t, CookieReplyLayout::kSize> reply, SteadyTime now) {
  using C = CookieReplyLayout;
  if (!last_mac1_) return false;
  Mac cookie;
  if (!OpenExtended(cookie_key_, reply.subspan<C::kNonce, kExtendedNonceSize>(),
                    reply.subspan(C::kCookie, kMacSize + kTagSize), *last_mac1_, cookie)) {
    return false;
  }
  cookie_ = cookie;
  cookie_at_ = now;
  return true;
}

}  // namespace pellora::awg
