#include "proxycore/outbound/vmess/header.h"

#include <boost/crc.hpp>

#include "base/fnv1a.h"
#include "base/sha256.h"
#include "proxycore/crypto/aead.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/outbound/address.h"
#include "proxycore/outbound/vmess/kdf.h"

namespace pellora::proxycore::outbound::vmess {

namespace {

void AppendBigEndian(uint64_t value, int bytes, std::string& out) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::string Nonce12(std::string_view key, std::initializer_list<std::string_view> path) {
  return Kdf(key, path).substr(0, crypto::kAeadNonceSize);
}

}  // namespace

std::string CmdKey(std::string_view uuid) {
  return crypto::Md5(std::string(uuid) + "c48619fe-8f02-49e0-b9e9-edf763e17e21");
}

std::string AuthId(std::string_view cmd_key, int64_t unix_time, std::string_view random4) {
  std::string block;
  AppendBigEndian(static_cast<uint64_t>(unix_time), 8, block);
  block += random4.substr(0, 4);
  boost::crc_32_type crc;
  crc.process_bytes(block.data(), block.size());
  AppendBigEndian(crc.checksum(), 4, block);
  return crypto::Aes128EncryptBlock(Kdf16(cmd_key, {"AES Auth ID Encryption"}), block);
}

std::optional<std::string> EncodeInstruction(const Instruction& in) {
  std::string out(1, 1);
  out += in.body_iv;
  out += in.body_key;
  out.push_back(static_cast<char>(in.response_auth));
  out.push_back(static_cast<char>(in.options));
  out.push_back(static_cast<char>((in.padding.size() << 4) | (in.security & 0x0F)));
  out.push_back(0);
  out.push_back(static_cast<char>(in.command));
  if (in.padding.size() > 15 || !AppendV2RayAddress(in.target, out)) return std::nullopt;
  out += in.padding;
  AppendBigEndian(Fnv1a32(out), 4, out);
  return out;
}

std::string SealRequestHeader(std::string_view cmd_key, std::string_view auth_id, std::string_view connection_nonce,
                              std::string_view instruction) {
  std::string out(auth_id);
  std::string length;
  AppendBigEndian(instruction.size(), 2, length);
  crypto::AeadCipher length_cipher(crypto::AeadKind::kAes128Gcm,
                                   Kdf16(cmd_key, {"VMess Header AEAD Key_Length", auth_id, connection_nonce}));
  length_cipher.Seal(Nonce12(cmd_key, {"VMess Header AEAD Nonce_Length", auth_id, connection_nonce}), length, out,
                     auth_id);
  out += connection_nonce;
  crypto::AeadCipher payload_cipher(crypto::AeadKind::kAes128Gcm,
                                    Kdf16(cmd_key, {"VMess Header AEAD Key", auth_id, connection_nonce}));
  payload_cipher.Seal(Nonce12(cmd_key, {"VMess Header AEAD Nonce", auth_id, connection_nonce}), instruction, out,
                      auth_id);
  return out;
}

ResponseKeys DeriveResponseKeys(std::string_view body_key, std::string_view body_iv) {
  return ResponseKeys{Sha256(body_key).substr(0, 16), Sha256(body_iv).substr(0, 16)};
}

std::optional<std::size_t> OpenResponseLength(const ResponseKeys& keys, std::string_view sealed18) {
  crypto::AeadCipher cipher(crypto::AeadKind::kAes128Gcm, Kdf16(keys.key, {"AEAD Resp Header Len Key"}));
  std::string length;
  if (!cipher.Open(Nonce12(keys.iv, {"AEAD Resp Header Len IV"}), sealed18, length) || length.size() != 2) {
    return std::nullopt;
  }
  return (static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1])) + crypto::kAeadTagSize;
}

bool OpenResponseHeader(const ResponseKeys& keys, std::string_view sealed, uint8_t response_auth) {
  crypto::AeadCipher cipher(crypto::AeadKind::kAes128Gcm, Kdf16(keys.key, {"AEAD Resp Header Key"}));
  std::string header;
  if (!cipher.Open(Nonce12(keys.iv, {"AEAD Resp Header IV"}), sealed, header)) return false;
  return header.size() >= 4 && static_cast<uint8_t>(header[0]) == response_auth;
}

}  // namespace pellora::proxycore::outbound::vmess
