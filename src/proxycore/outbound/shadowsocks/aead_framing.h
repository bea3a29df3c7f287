#pragma once

// Shadowsocks AEAD wire format. Pure: no I/O.
//
// Keys: the master key is EVP_BytesToKey(MD5) of the password; every
// connection (and every UDP packet) starts with a random salt as long as the
// key, and its session key is HKDF-SHA1(master key, salt, "ss-subkey").
//
// TCP, after the salt, in each direction:
//   [length (2, big endian, <= 0x3FFF) + tag][payload + tag] ...
// each sealed with a 12-byte little-endian counter nonce that advances by
// one per sealed piece. The first payload sent is the target in SOCKS form.
//
// UDP: salt, then seal(nonce 0, SOCKS-form address + payload).

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "proxycore/crypto/aead.h"

namespace pellora::proxycore::outbound::shadowsocks {

inline constexpr std::size_t kMaxPayload = 0x3FFF;

// "aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305" (and the
// "chacha20-poly1305" alias); nullopt for any other cipher.
std::optional<crypto::AeadKind> CipherByName(std::string_view name);

std::string MasterKey(crypto::AeadKind kind, std::string_view password);
std::string SessionKey(crypto::AeadKind kind, std::string_view master_key, std::string_view salt);

// Seals one direction of a TCP session.
class ChunkSealer {
 public:
  ChunkSealer(crypto::AeadKind kind, std::string_view session_key) : cipher_(kind, session_key) {}
  // Appends `payload` as as many chunks as it needs.
  void Seal(std::string_view payload, std::string& out);

 private:
  crypto::AeadCipher cipher_;
  std::string nonce_ = std::string(crypto::kAeadNonceSize, '\0');
};

// Opens one direction of a TCP session, piece by piece.
class ChunkOpener {
 public:
  static constexpr std::size_t kSealedLengthSize = 2 + crypto::kAeadTagSize;

  ChunkOpener(crypto::AeadKind kind, std::string_view session_key) : cipher_(kind, session_key) {}
  // The payload size announced by a sealed length; nullopt when forged.
  std::optional<std::size_t> OpenLength(std::string_view sealed);
  // Appends the payload of a sealed payload piece; false when forged.
  bool OpenPayload(std::string_view sealed, std::string& out);

 private:
  crypto::AeadCipher cipher_;
  std::string nonce_ = std::string(crypto::kAeadNonceSize, '\0');
};

// The UDP packet carrying `payload` to `to`, with the given salt.
std::optional<std::string> SealPacket(crypto::AeadKind kind, std::string_view master_key, std::string_view salt,
                                      const net::Target& to, std::string_view payload);
struct OpenedPacket {
  net::Target from;
  std::string payload;
};
std::optional<OpenedPacket> OpenPacket(crypto::AeadKind kind, std::string_view master_key, std::string_view packet);

// Advances a little-endian counter nonce by one.
void IncrementNonce(std::string& nonce);

}  // namespace pellora::proxycore::outbound::shadowsocks
