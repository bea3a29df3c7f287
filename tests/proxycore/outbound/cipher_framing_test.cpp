// The encrypted framings: Shadowsocks AEAD chunks and packets, VMess key
// derivation, headers and body chunks, and the gun framing of gRPC.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/fnv1a.h"
#include "base/hex.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/outbound/shadowsocks/aead_framing.h"
#include "proxycore/outbound/vmess/body.h"
#include "proxycore/outbound/vmess/header.h"
#include "proxycore/outbound/vmess/kdf.h"
#include "proxycore/transport/gun_framing.h"

namespace pellora::proxycore::outbound {
namespace {

std::string Hex(std::string_view bytes) { return HexEncode(bytes); }
std::string Bytes(std::string_view hex) { return HexDecode(hex).value(); }

class ShadowsocksFramingTest : public testing::TestWithParam<crypto::AeadKind> {};

TEST_P(ShadowsocksFramingTest, ChunksOpenInOrderAndSplitAtTheLimit) {
  crypto::AeadKind kind = GetParam();
  std::string key =
      shadowsocks::SessionKey(kind, shadowsocks::MasterKey(kind, "pw"), std::string(crypto::AeadKeySize(kind), 's'));
  shadowsocks::ChunkSealer sealer(kind, key);
  std::string payload(shadowsocks::kMaxPayload + 10, 'x');
  std::string wire;
  sealer.Seal(payload, wire);
  sealer.Seal("tail", wire);
  // Three chunks: 0x3FFF, 10 and 4 bytes, each with two tags and a length.
  ASSERT_EQ(wire.size(), payload.size() + 4 + 3 * (2 + 2 * crypto::kAeadTagSize));

  shadowsocks::ChunkOpener opener(kind, key);
  std::string plain;
  std::size_t pos = 0;
  std::vector<std::size_t> sizes;
  while (pos < wire.size()) {
    auto size = opener.OpenLength(std::string_view(wire).substr(pos, shadowsocks::ChunkOpener::kSealedLengthSize));
    ASSERT_TRUE(size);
    sizes.push_back(*size);
    pos += shadowsocks::ChunkOpener::kSealedLengthSize;
    ASSERT_TRUE(opener.OpenPayload(std::string_view(wire).substr(pos, *size + crypto::kAeadTagSize), plain));
    pos += *size + crypto::kAeadTagSize;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0x3FFF, 10, 4}));
  EXPECT_EQ(plain, payload + "tail");

  // A flipped bit, or a chunk opened out of order, is refused.
  shadowsocks::ChunkOpener fresh(kind, key);
  std::string forged = wire.substr(0, shadowsocks::ChunkOpener::kSealedLengthSize);
  forged[0] ^= 1;
  EXPECT_FALSE(fresh.OpenLength(forged));
  shadowsocks::ChunkOpener skipped(kind, key);
  EXPECT_FALSE(skipped.OpenPayload(
      std::string_view(wire).substr(shadowsocks::ChunkOpener::kSealedLengthSize, 0x3FFF + crypto::kAeadTagSize),
      plain));
}

TEST_P(ShadowsocksFramingTest, PacketsCarryTheAddress) {
  crypto::AeadKind kind = GetParam();
  std::string master = shadowsocks::MasterKey(kind, "pw");
  std::string salt(crypto::AeadKeySize(kind), 'q');
  auto packet = shadowsocks::SealPacket(kind, master, salt, {"8.8.4.4", 53}, "query");
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->substr(0, salt.size()), salt);
  auto opened = shadowsocks::OpenPacket(kind, master, *packet);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->from.host, "8.8.4.4");
  EXPECT_EQ(opened->from.port, 53);
  EXPECT_EQ(opened->payload, "query");
  EXPECT_FALSE(shadowsocks::OpenPacket(kind, shadowsocks::MasterKey(kind, "other"), *packet));
  EXPECT_FALSE(shadowsocks::OpenPacket(kind, master, packet->substr(0, salt.size() + 3)));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksFramingTest,
                         testing::Values(crypto::AeadKind::kAes128Gcm, crypto::AeadKind::kAes256Gcm,
                                         crypto::AeadKind::kChaCha20Poly1305));

TEST(ShadowsocksFramingTest, CipherNamesAndNonceCarry) {
  EXPECT_EQ(shadowsocks::CipherByName("aes-256-gcm"), crypto::AeadKind::kAes256Gcm);
  EXPECT_EQ(shadowsocks::CipherByName("chacha20-ietf-poly1305"), crypto::AeadKind::kChaCha20Poly1305);
  EXPECT_FALSE(shadowsocks::CipherByName("aes-256-cfb"));
  EXPECT_FALSE(shadowsocks::CipherByName("2022-blake3-aes-128-gcm"));
  std::string nonce = Bytes("ffff00000000000000000000");
  shadowsocks::IncrementNonce(nonce);
  EXPECT_EQ(Hex(nonce), "000001000000000000000000");
}

TEST(VmessKdfTest, MatchesNestedHmacOfPythonsHmacModule) {
  // Computed with hmac.new(path[-1], key, <hmac over the layers below>).
  EXPECT_EQ(Hex(vmess::Kdf("key", {})), "385e28ac08671660f62ac976f5e64a31827aea172eff77cb2b046c52de9c08b0");
  EXPECT_EQ(Hex(vmess::Kdf("key", {"AES Auth ID Encryption"})),
            "ffe9b1a9952b7c91b33c21540d8522207e7706c52fa3a95891f69efb3b88e087");
  EXPECT_EQ(
      Hex(vmess::Kdf("0123456789abcdef", {"VMess Header AEAD Key_Length", std::string(16, 'A'), std::string(8, 'n')})),
      "d65f4ff5b7d13c2d3c0d65a27d4178060ecd0a539d34eb7ac0a8456d7fc0788b");
}

TEST(VmessHeaderTest, AuthIdDecryptsToTimeRandomAndChecksum) {
  std::string cmd_key = vmess::CmdKey(Bytes("b831381d63244d53ad4f8cda48b30811"));
  std::string auth_id = vmess::AuthId(cmd_key, 1700000000, "rand");
  ASSERT_EQ(auth_id.size(), 16u);
  // Decrypted with OpenSSL's AES-128-ECB: time, random, then the CRC-32 of
  // both as Python's zlib.crc32 computes it.
  std::string key = vmess::Kdf16(cmd_key, {"AES Auth ID Encryption"});
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char plain[32];
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, plain, &n, reinterpret_cast<const unsigned char*>(auth_id.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(plain), 16)),
            "000000006553f10072616e64"
            "16af7b4e");
}

TEST(VmessHeaderTest, InstructionLayoutAndChecksum) {
  vmess::Instruction in;
  in.body_iv = std::string(16, 'i');
  in.body_key = std::string(16, 'k');
  in.response_auth = 0x5A;
  in.padding = "pad";
  in.target = {"1.2.3.4", 443};
  std::string plain = vmess::EncodeInstruction(in).value();
  std::string body = plain.substr(0, plain.size() - 4);
  EXPECT_EQ(Hex(body), "01" + Hex(in.body_iv) + Hex(in.body_key) +
                           "5a"
                           "0d"
                           "33"
                           "00"
                           "01"
                           "01bb"
                           "0101020304" +
                           Hex("pad"));
  uint32_t fnv = Fnv1a32(body);
  EXPECT_EQ(Hex(plain.substr(body.size())), Hex(std::string{static_cast<char>(fnv >> 24), static_cast<char>(fnv >> 16),
                                                            static_cast<char>(fnv >> 8), static_cast<char>(fnv)}));
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);  // the published FNV-1a test value
  in.padding = std::string(16, 'p');
  EXPECT_FALSE(vmess::EncodeInstruction(in));
}

TEST(VmessBodyTest, ShakeWordsFollowPythonsShake128AcrossRegrowth) {
  // hashlib.shake_128(b"v" * 16).digest(8200) at offsets 0, 4094 and 8190.
  vmess::ShakeWords words(std::string(16, 'v'));
  std::vector<uint16_t> all;
  for (int i = 0; i < 4097; ++i) all.push_back(words.Next());
  EXPECT_EQ(all[0], 0x305a);
  EXPECT_EQ(all[1], 0x459a);
  EXPECT_EQ(all[2047], 0x7b32);
  EXPECT_EQ(all[2048], 0x21c4);
  EXPECT_EQ(all[4095], 0x2ff4);
  EXPECT_EQ(all[4096], 0x0e90);
}

TEST(VmessBodyTest, ChunksAreMaskedPaddedAndEndWithAnEmptyChunk) {
  for (uint8_t security : {vmess::kSecurityAes128Gcm, vmess::kSecurityChaCha20Poly1305}) {
    std::string key(16, 'k'), iv(16, 'v');
    vmess::ChunkSealer sealer(security, key, iv);
    std::string wire;
    sealer.Seal(std::string(vmess::kMaxChunkPayload + 1, 'x'), wire);
    sealer.Seal({}, wire);
    // The first chunk: padding 0x305a % 64 = 26, length masked by 0x459a.
    std::size_t first = vmess::kMaxChunkPayload + crypto::kAeadTagSize + 26;
    EXPECT_EQ((static_cast<uint8_t>(wire[0]) << 8 | static_cast<uint8_t>(wire[1])) ^ 0x459a, first);

    vmess::ChunkOpener opener(security, key, iv);
    std::vector<std::size_t> sizes;
    std::size_t pos = 0;
    while (pos < wire.size()) {
      auto frame = opener.NextFrame(std::string_view(wire).substr(pos, 2));
      ASSERT_TRUE(frame);
      std::string plain;
      ASSERT_TRUE(opener.Open(std::string_view(wire).substr(pos + 2, frame->size), *frame, plain));
      sizes.push_back(plain.size());
      pos += 2 + frame->size;
    }
    EXPECT_EQ(pos, wire.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{vmess::kMaxChunkPayload, 1, 0}));
    // Another IV unmasks another length and opens nothing.
    vmess::ChunkOpener wrong(security, key, std::string(16, 'w'));
    auto frame = wrong.NextFrame(std::string_view(wire).substr(0, 2));
    std::string plain;
    EXPECT_FALSE(frame && frame->size == first && wrong.Open(std::string_view(wire).substr(2, first), *frame, plain));
  }
}

TEST(GunFramingTest, FramesAndReassemblesAcrossAnySplit) {
  std::string wire;
  transport::gun::AppendFrame("abc", wire);
  EXPECT_EQ(Hex(wire),
            "0000000005"
            "0a03"
            "616263");
  std::string big(300, 'z');
  transport::gun::AppendFrame(big, wire);
  EXPECT_EQ(Hex(wire.substr(10 + 5, 3)), "0aac02");  // varint 300
  for (std::size_t step : {1u, 2u, 7u, 1000u}) {
    transport::gun::Decoder decoder;
    std::string out;
    for (std::size_t pos = 0; pos < wire.size(); pos += step) {
      ASSERT_TRUE(decoder.Feed(std::string_view(wire).substr(pos, step), out));
    }
    EXPECT_EQ(out, "abc" + big) << step;
  }
}

TEST(GunFramingTest, SkipsUnknownFieldsAndRefusesBadMessages) {
  transport::gun::Decoder decoder;
  std::string out;
  // field 2 varint 5, field 1 "hi", field 3 bytes "zz"
  ASSERT_TRUE(decoder.Feed(Bytes("000000000a"
                                 "1005"
                                 "0a026869"
                                 "1a02") +
                               "zz",
                           out));
  EXPECT_EQ(out, "hi");
  struct Case {
    const char* name;
    std::string wire;
  } bad[] = {
      {"compressed", Bytes("01000000020a00")},
      {"length past the message", Bytes("0000000003"
                                        "0a0568")},
      {"over the size bound", Bytes("00ffffffff")},
      {"group wire type", Bytes("0000000001"
                                "0b")},
  };
  for (const auto& c : bad) {
    transport::gun::Decoder fresh;
    std::string ignored;
    EXPECT_FALSE(fresh.Feed(c.wire, ignored)) << c.name;
  }
  EXPECT_EQ(transport::gun::TunPath(""), "/GunService/Tun");
  EXPECT_EQ(transport::gun::TunPath("svc"), "/svc/Tun");
}

}  // namespace
}  // namespace pellora::proxycore::outbound
