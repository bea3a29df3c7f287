#include "proxycore/transport/tls13/key_schedule.h"

#include "base/fatal.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/transport/tls13/byte_reader.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

std::string DeriveSecret(const EVP_MD* md, std::string_view secret, std::string_view label, std::string_view hash) {
  return HkdfExpandLabel(md, secret, label, hash, static_cast<std::size_t>(EVP_MD_get_size(md)));
}

}  // namespace

std::optional<CipherSuite> FindCipherSuite(uint16_t id) {
  switch (id) {
    case kAes128GcmSha256:
      return CipherSuite{id, EVP_sha256(), crypto::AeadKind::kAes128Gcm};
    case kAes256GcmSha384:
      return CipherSuite{id, EVP_sha384(), crypto::AeadKind::kAes256Gcm};
    case kChaCha20Poly1305Sha256:
      return CipherSuite{id, EVP_sha256(), crypto::AeadKind::kChaCha20Poly1305};
  }
  return std::nullopt;
}

std::string HkdfExpandLabel(const EVP_MD* md, std::string_view secret, std::string_view label, std::string_view context,
                            std::size_t size) {
  std::string info;
  AppendU16(info, static_cast<uint16_t>(size));
  AppendVector(info, std::string("tls13 ").append(label), 1);
  AppendVector(info, context, 1);
  return crypto::HkdfExpand(md, secret, info, size);
}

Transcript::Transcript() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) Fatal("digest context");
}

Transcript::~Transcript() { EVP_MD_CTX_free(ctx_); }

void Transcript::Start(const EVP_MD* md) {
  if (EVP_DigestInit_ex(ctx_, md, nullptr) != 1) Fatal("digest init failed");
  started_ = true;
  Add(pending_);
  pending_.clear();
}

void Transcript::Add(std::string_view message) {
  if (!started_) {
    pending_ += message;
  } else if (EVP_DigestUpdate(ctx_, message.data(), message.size()) != 1) {
    Fatal("digest update failed");
  }
}

std::string Transcript::Hash() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  bool ok = copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, out, &size) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) Fatal("digest final failed");
  return std::string(reinterpret_cast<char*>(out), size);
}

TrafficKeys DeriveTrafficKeys(const CipherSuite& suite, std::string_view secret) {
  return {HkdfExpandLabel(suite.md, secret, "key", {}, crypto::AeadKeySize(suite.aead)),
          HkdfExpandLabel(suite.md, secret, "iv", {}, crypto::kAeadNonceSize)};
}

std::string NextTrafficSecret(const CipherSuite& suite, std::string_view secret) {
  return HkdfExpandLabel(suite.md, secret, "traffic upd", {}, suite.hash_size());
}

std::string FinishedMac(const CipherSuite& suite, std::string_view base_secret, std::string_view transcript_hash) {
  std::string key = HkdfExpandLabel(suite.md, base_secret, "finished", {}, suite.hash_size());
  return crypto::Hmac(suite.md, key, transcript_hash);
}

HandshakeSecrets DeriveHandshakeSecrets(const CipherSuite& suite, std::string_view shared_secret,
                                        std::string_view hello_hash) {
  const std::string zeros(suite.hash_size(), '\0');
  const std::string empty_hash = crypto::Hash(suite.md, {});
  std::string early = crypto::HkdfExtract(suite.md, {}, zeros);
  std::string handshake =
      crypto::HkdfExtract(suite.md, DeriveSecret(suite.md, early, "derived", empty_hash), shared_secret);
  HandshakeSecrets out;
  out.client = DeriveSecret(suite.md, handshake, "c hs traffic", hello_hash);
  out.server = DeriveSecret(suite.md, handshake, "s hs traffic", hello_hash);
  out.master = crypto::HkdfExtract(suite.md, DeriveSecret(suite.md, handshake, "derived", empty_hash), zeros);
  return out;
}

ApplicationSecrets DeriveApplicationSecrets(const CipherSuite& suite, std::string_view master,
                                            std::string_view finished_hash) {
  return {DeriveSecret(suite.md, master, "c ap traffic", finished_hash),
          DeriveSecret(suite.md, master, "s ap traffic", finished_hash)};
}

}  // namespace pellora::proxycore::transport::tls13
