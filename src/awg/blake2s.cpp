#include "awg/blake2s.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "base/fatal.h"

namespace pellora::awg {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The algorithms are fetched once; OpenSSL's fetched objects are immutable
// and safe to share between threads.
const EVP_MD* Blake2sDigest() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  if (!md) Fatal("BLAKE2s unavailable");
  return md;
}

EVP_MAC* Algorithm(const char* name) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
  if (!mac) Fatal("BLAKE2s MAC unavailable");
  return mac;
}

// Runs one MAC over the parts into `out`, whose size sets the output length
// where the algorithm lets it.
void RunMac(EVP_MAC* algorithm, const OSSL_PARAM* params, Bytes key, std::initializer_list<Bytes> parts,
            std::span<uint8_t> out) {
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(algorithm));
  std::size_t written = 0;
  bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1;
  for (Bytes part : parts) ok = ok && EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1;
  if (!ok || written != out.size()) Fatal("BLAKE2s MAC failed");
}

}  // namespace

Key Hash(std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  Key out;
  unsigned int written = 0;
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), Blake2sDigest(), nullptr) == 1;
  for (Bytes part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &written) == 1;
  if (!ok || written != out.size()) Fatal("BLAKE2s failed");
  return out;
}

Mac KeyedMac(Bytes key, Bytes data) {
  static EVP_MAC* algorithm = Algorithm("BLAKE2SMAC");
  Mac out;
  std::size_t size = out.size();
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  RunMac(algorithm, params, key, {data}, out);
  return out;
}

Key Hmac(const Key& key, std::initializer_list<Bytes> parts) {
  static EVP_MAC* algorithm = Algorithm("HMAC");
  char digest[] = "BLAKE2S-256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  Key out;
  RunMac(algorithm, params, key, parts, out);
  return out;
}

void Kdf(const Key& key, Bytes input, std::span<Key> out) {
  Key secret = Hmac(key, {input});
  for (std::size_t i = 0; i < out.size(); ++i) {
    const uint8_t counter = static_cast<uint8_t>(i + 1);
    out[i] = i == 0 ? Hmac(secret, {Bytes(&counter, 1)}) : Hmac(secret, {out[i - 1], Bytes(&counter, 1)});
  }
  OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace pellora::awg
