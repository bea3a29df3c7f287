#include "proxycore/transport/tls13/key_share.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>

#include "base/fatal.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct FreePkeyContext {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, FreePkeyContext>;

std::shared_ptr<EVP_PKEY> NewKey(uint16_t group) {
  EVP_PKEY* key = group == kGroupX25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) Fatal("key generation failed");
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The peer's public value as a key of the same group as `own`.
std::shared_ptr<EVP_PKEY> PeerKey(uint16_t group, std::string_view peer_public) {
  if (group == kGroupX25519) {
    if (peer_public.size() != 32) return nullptr;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, Bytes(peer_public), 32);
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
  }
  if (peer_public.size() != 65 || peer_public[0] != 4) return nullptr;
  PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  char curve[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, curve, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(peer_public.data()),
                                        peer_public.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::string PublicValue(uint16_t group, EVP_PKEY* key) {
  if (group == kGroupX25519) {
    std::string out(32, '\0');
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size) != 1) {
      Fatal("x25519 public key");
    }
    return out;
  }
  unsigned char* encoded = nullptr;
  std::size_t size = EVP_PKEY_get1_encoded_public_key(key, &encoded);
  if (size == 0) Fatal("p-256 public key");
  std::string out(reinterpret_cast<char*>(encoded), size);
  OPENSSL_free(encoded);
  return out;
}

}  // namespace

bool CanAgree(uint16_t group) { return group == kGroupX25519 || group == kGroupSecp256r1; }

KeyShare::KeyShare(uint16_t group, std::shared_ptr<EVP_PKEY> key)
    : group_(group), key_(std::move(key)), public_key_(PublicValue(group, key_.get())) {}

std::optional<KeyShare> KeyShare::Generate(uint16_t group) {
  if (!CanAgree(group)) return std::nullopt;
  return KeyShare(group, NewKey(group));
}

std::optional<KeyShare> KeyShare::FromX25519Private(std::string_view private_key) {
  if (private_key.size() != 32) return std::nullopt;
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, Bytes(private_key), 32);
  if (!key) return std::nullopt;
  return KeyShare(kGroupX25519, std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

std::optional<std::string> KeyShare::Agree(std::string_view peer_public) const {
  auto peer = PeerKey(group_, peer_public);
  if (!peer) return std::nullopt;
  PkeyContext ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  std::size_t size = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1) {
    return std::nullopt;
  }
  std::string secret(size, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &size) != 1) return std::nullopt;
  secret.resize(size);
  if (secret.find_first_not_of('\0') == std::string::npos) return std::nullopt;
  return secret;
}

}  // namespace pellora::proxycore::transport::tls13
