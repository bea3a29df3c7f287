// Byte layouts of the proxy protocols, checked against fixed vectors and
// against independent implementations (OpenSSL's command line, RFC 5869,
// Python's hmac module) where the vector came from one.

#include <gtest/gtest.h>

#include "base/hex.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/outbound/address.h"
#include "proxycore/outbound/trojan/header.h"
#include "proxycore/outbound/vless/header.h"
#include "proxycore/outbound/vless/vision.h"

namespace pellora::proxycore::outbound {
namespace {

std::string Hex(std::string_view bytes) { return HexEncode(bytes); }
std::string Bytes(std::string_view hex) { return HexDecode(hex).value(); }

// The SOCKS layout and its tests are in wire (tests/wire/socks5_test.cpp).
TEST(AddressTest, V2RayLayoutForEveryAddressType) {
  struct Case {
    net::Target target;
    std::string v2ray;
  } cases[] = {
      {{"1.2.3.4", 80}, "00500101020304"},
      {{"example.com", 443}, "01bb020b6578616d706c652e636f6d"},
      {{"::1", 53},
       "003503"
       "00000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    std::string v2ray;
    ASSERT_TRUE(AppendV2RayAddress(c.target, v2ray));
    EXPECT_EQ(Hex(v2ray), c.v2ray) << c.target.host;
  }
}

TEST(AddressTest, RefusesUnwritableAddresses) {
  std::string out;
  EXPECT_FALSE(AppendV2RayAddress({std::string(256, 'a'), 1}, out));
  EXPECT_TRUE(out.empty());
}

TEST(TrojanHeaderTest, RequestAndUdpFrames) {
  // SHA-224("password") as printed by `openssl dgst -sha224`.
  std::string hash = trojan::PasswordHash("password");
  EXPECT_EQ(hash, "d63dc919e201d7bc4c825630d2cf25fdc93d4b2f0d46706d29038d01");
  std::string header = trojan::RequestHeader(hash, trojan::kCommandConnect, {"a.b", 443}).value();
  EXPECT_EQ(header, hash + "\r\n" + Bytes("010303612e6201bb") + "\r\n");
  std::string frame = trojan::UdpFrame({"1.1.1.1", 53}, "dns").value();
  EXPECT_EQ(Hex(frame),
            "01010101010035"
            "0003"
            "0d0a" +
                Hex("dns"));
  auto head = trojan::ParseUdpFrameHead(frame.substr(0, frame.size() - 3));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->from.host, "1.1.1.1");
  EXPECT_EQ(head->payload_size, 3u);
  EXPECT_FALSE(trojan::ParseUdpFrameHead(frame.substr(0, 9) + "xx"));
}

TEST(VlessHeaderTest, RequestResponseAndUdp) {
  std::string uuid = Bytes("b831381d63244d53ad4f8cda48b30811");
  EXPECT_EQ(Hex(vless::RequestHeader(uuid, vless::kCommandTcp, {"1.2.3.4", 80}).value()),
            "00"
            "b831381d63244d53ad4f8cda48b30811"
            "00"
            "01"
            "0050"
            "0101020304");
  EXPECT_EQ(Hex(vless::RequestHeader(uuid, vless::kCommandUdp, {"x.y", 53}).value()).substr(36),
            "02"
            "0035"
            "0203782e79");
  // The vision flow's add-ons: protobuf field 1, "xtls-rprx-vision".
  EXPECT_EQ(Hex(vless::RequestHeader(uuid, vless::kCommandTcp, {"1.2.3.4", 80}, vless::VisionAddons()).value())
                .substr(34, 40),
            "12"
            "0a10"
            "78746c732d727072782d766973696f6e"
            "01");
  EXPECT_FALSE(vless::RequestHeader("short", vless::kCommandTcp, {"1.2.3.4", 80}));
  EXPECT_EQ(vless::ResponseAddonsSize(Bytes("0000")), 0u);
  EXPECT_EQ(vless::ResponseAddonsSize(Bytes("0003")), 3u);
  EXPECT_FALSE(vless::ResponseAddonsSize(Bytes("0100")));
  EXPECT_EQ(Hex(vless::UdpFrame("abc").value()), "0003616263");
  EXPECT_FALSE(vless::UdpFrame(std::string(65536, 'x')));
}

TEST(DigestTest, KeyDerivationsMatchIndependentVectors) {
  // `openssl enc -aes-256-cbc -k foobar -nosalt -md md5 -P`
  EXPECT_EQ(Hex(crypto::PasswordToKey("foobar", 32)),
            "3858f62230ac3c915f300c664312c63f568378529614d22ddb49237d2f60bfdf");
  EXPECT_EQ(Hex(crypto::PasswordToKey("foobar", 16)), "3858f62230ac3c915f300c664312c63f");
  // RFC 5869, test case 4.
  EXPECT_EQ(Hex(crypto::HkdfSha1(Bytes("0b0b0b0b0b0b0b0b0b0b0b"), Bytes("000102030405060708090a0b0c"),
                                 Bytes("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");
}

// Vision blocks from the server, cut anywhere: the content comes out whole,
// "end" lets the rest pass unframed, "direct" is reported, and a stream
// that does not start with our UUID is refused.
TEST(VisionTest, BlocksSurviveAnySplit) {
  const std::string uuid(16, 'u');
  struct Case {
    const char* name;
    vless::VisionCommand last;
    std::string last_content;
    std::string tail;  // bytes after the blocks
    bool direct;
  } cases[] = {
      {"end then plain", vless::VisionCommand::kEnd, std::string(vless::kMaxVisionContent, 'b'), "plain after the end",
       false},
      {"direct", vless::VisionCommand::kDirect, std::string(vless::kMaxVisionContent, 'b'), "", true},
      {"direct in an empty block", vless::VisionCommand::kDirect, "", "", true},
  };
  for (const auto& c : cases) {
    std::string stream;
    vless::AppendVisionBlock(stream, uuid, vless::VisionCommand::kContinue, "hello", true);
    vless::AppendVisionBlock(stream, "", vless::VisionCommand::kContinue, "", false);
    vless::AppendVisionBlock(stream, "", c.last, c.last_content, false);
    stream += c.tail;
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{7}, stream.size()}) {
      vless::VisionUnpadder unpadder(uuid);
      std::string out;
      for (std::size_t at = 0; at < stream.size(); at += step) {
        ASSERT_TRUE(unpadder.Feed(std::string_view(stream).substr(at, step), out)) << c.name << " step " << step;
      }
      EXPECT_EQ(out, "hello" + c.last_content + c.tail) << c.name << " step " << step;
      EXPECT_EQ(unpadder.direct(), c.direct) << c.name;
    }
  }
  vless::VisionUnpadder stranger(std::string(16, 'x'));
  std::string blocks, out;
  vless::AppendVisionBlock(blocks, uuid, vless::VisionCommand::kContinue, "hello", true);
  EXPECT_FALSE(stranger.Feed(blocks, out));
}

}  // namespace
}  // namespace pellora::proxycore::outbound
