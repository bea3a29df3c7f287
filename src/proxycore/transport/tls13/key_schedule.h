#pragma once

// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF over the suite's
// hash, the running transcript hash, the handshake and application traffic
// secrets, the record keys derived from them and the Finished MACs.
//
//   0 -> Extract -> early -> "derived" -> Extract(ECDHE) -> handshake
//        -> "c hs traffic" / "s hs traffic" (transcript CH..SH)
//        -> "derived" -> Extract(0) -> master
//        -> "c ap traffic" / "s ap traffic" (transcript CH..server Finished)

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "proxycore/crypto/aead.h"

namespace pellora::proxycore::transport::tls13 {

inline constexpr uint16_t kAes128GcmSha256 = 0x1301;
inline constexpr uint16_t kAes256GcmSha384 = 0x1302;
inline constexpr uint16_t kChaCha20Poly1305Sha256 = 0x1303;

struct CipherSuite {
  uint16_t id = 0;
  const EVP_MD* md = nullptr;
  crypto::AeadKind aead = crypto::AeadKind::kAes128Gcm;
  std::size_t hash_size() const { return static_cast<std::size_t>(EVP_MD_get_size(md)); }
};

// One of the three TLS 1.3 suites; nullopt for any other id.
std::optional<CipherSuite> FindCipherSuite(uint16_t id);

// HKDF-Expand-Label: the label gets the "tls13 " prefix.
std::string HkdfExpandLabel(const EVP_MD* md, std::string_view secret, std::string_view label, std::string_view context,
                            std::size_t size);

// The hash of every handshake message so far. Messages added before the
// suite (and so the hash) is known are kept and hashed at Start().
class Transcript {
 public:
  Transcript();
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void Start(const EVP_MD* md);
  void Add(std::string_view message);
  // The hash of the messages added so far (Start() must have run).
  std::string Hash() const;

 private:
  EVP_MD_CTX* ctx_;
  bool started_ = false;
  std::string pending_;
};

struct TrafficKeys {
  std::string key;
  std::string iv;  // 12 bytes, XORed with the record sequence number
};

TrafficKeys DeriveTrafficKeys(const CipherSuite& suite, std::string_view secret);
// The secret after a KeyUpdate.
std::string NextTrafficSecret(const CipherSuite& suite, std::string_view secret);
// The verify_data of a Finished sent under `base_secret`'s side.
std::string FinishedMac(const CipherSuite& suite, std::string_view base_secret, std::string_view transcript_hash);

struct HandshakeSecrets {
  std::string client;
  std::string server;
  std::string master;  // the input of the application secrets
};
HandshakeSecrets DeriveHandshakeSecrets(const CipherSuite& suite, std::string_view shared_secret,
                                        std::string_view hello_hash);

struct ApplicationSecrets {
  std::string client;
  std::string server;
};
ApplicationSecrets DeriveApplicationSecrets(const CipherSuite& suite, std::string_view master,
                                            std::string_view finished_hash);

}  // namespace pellora::proxycore::transport::tls13
