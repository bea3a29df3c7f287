// Known answers for the primitives as this package wires them: the expected
// values come from RFC 7693 and RFC 7748 and, for the keyed, HMAC, KDF and
// counter-nonce forms, from Python's hashlib/hmac and the cryptography
// package (XChaCha20 through an HChaCha20 written from its draft, which
// reproduces the draft's own test vector).

#include <gtest/gtest.h>

#include <string>

#include "awg/aead.h"
#include "awg/blake2s.h"
#include "awg/curve25519.h"
#include "awg/tai64n.h"
#include "hex_bytes.h"

namespace pellora::awg {
namespace {

constexpr std::string_view kKey = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
constexpr std::string_view kFox = "The quick brown fox";
constexpr std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";
constexpr std::string_view kAd = "50515253c0c1c2c3c4c5c6c7";

Bytes Text(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

TEST(Primitives, HashesAndDerivationsMatchKnownAnswers) {
  const Key key = UnhexArray<32>(kKey);
  std::array<Key, 3> kdf;
  Kdf(key, Text("input"), kdf);
  struct Case {
    std::string name;
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {"blake2s-256 of abc (RFC 7693)", Hex(Hash({Text("abc")})),
       "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      {"blake2s-256 of parts", Hex(Hash({Text("a"), Text(""), Text("bc")})),
       "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      {"keyed blake2s-128", Hex(KeyedMac(key, Text(kFox))), "265906818f269583df98b83eab6e5439"},
      {"hmac-blake2s", Hex(Hmac(key, {Text("The quick "), Text("brown fox")})),
       "d1ca264c4e0e48927afbd9da195a7052351ae11b013b138d1727b6add1c3c286"},
      {"kdf t1", Hex(kdf[0]), "cf86a289c65d17b3711b5b43131874956c4a1e7da5731bee14410cf6ee66a802"},
      {"kdf t2", Hex(kdf[1]), "563905db0277e6212ccf41f348a9d1c55914e4987dced067631cc41f8e20eec0"},
      {"kdf t3", Hex(kdf[2]), "e058a74470d684eae6d50dfdee1194db6f54209444c8f610bb143dbb2fce72d2"},
      {"x25519 public (RFC 7748)",
       Hex(PublicKey(UnhexArray<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"x25519 shared (RFC 7748)",
       Hex(*SharedSecret(UnhexArray<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                         UnhexArray<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))),
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"tai64n of the epoch", Hex(Tai64n(std::chrono::system_clock::time_point{})), "400000000000000a00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Primitives, AeadSealsKnownAnswersAndRefusesTampering) {
  const Key key = UnhexArray<32>(kKey);
  const auto ad = Unhex(kAd);
  const Bytes plain = Text(kSunscreen);
  std::vector<uint8_t> sealed(plain.size() + kTagSize);
  Seal(key, 0x0102030405060708, plain, ad, sealed);
  EXPECT_EQ(Hex(sealed),
            "b8d08ad235a97bbc4dd551cc6b1911b3961e31851245f58e7f581dbe0627e811f7465bd39dd94d5546bf48ac1a2dd43cbda6f795d2"
            "15ec93abb888192adfa41a10ee4bb956f2bbbe7294b33f513dbeeba962d9c2f8cc18c88a9171bebc9ffb116a4383f49408e055ad9c"
            "a5fa75dccb65b94fd963bce6a7bfba85f5b845fd1ee7f5f1");

  const auto nonce = UnhexArray<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::vector<uint8_t> xsealed(plain.size() + kTagSize);
  SealExtended(key, nonce, plain, ad, xsealed);
  EXPECT_EQ(Hex(xsealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da97688"
            "12f615c68b13b52ec0875924c1c7987947deafd8780acf49");

  // Opening in place gives the text back; any change to the counter, the
  // associated data or the bytes is refused.
  struct Case {
    std::string name;
    uint64_t counter;
    std::vector<uint8_t> ad;
    std::size_t flip;  // byte to change, or npos
    bool opens;
  };
  const Case cases[] = {
      {"as sealed", 0x0102030405060708, ad, std::string::npos, true},
      {"other counter", 0x0102030405060709, ad, std::string::npos, false},
      {"other associated data", 0x0102030405060708, {}, std::string::npos, false},
      {"changed ciphertext", 0x0102030405060708, ad, 3, false},
      {"changed tag", 0x0102030405060708, ad, sealed.size() - 1, false},
  };
  for (const auto& c : cases) {
    auto copy = sealed;
    if (c.flip != std::string::npos) copy[c.flip] ^= 1;
    std::span<uint8_t> out(copy.data(), copy.size() - kTagSize);
    EXPECT_EQ(Open(key, c.counter, copy, c.ad, out), c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(std::string(out.begin(), out.end()), kSunscreen) << c.name;
    }
  }
  std::vector<uint8_t> xout(plain.size());
  EXPECT_TRUE(OpenExtended(key, nonce, xsealed, ad, xout));
  xsealed[0] ^= 1;
  EXPECT_FALSE(OpenExtended(key, nonce, xsealed, ad, xout));
}

TEST(Primitives, SmallOrderPublicKeyGivesNoSharedSecret) {
  EXPECT_FALSE(SharedSecret(GeneratePrivateKey(), Key{}).has_value());
  const Key private_key = GeneratePrivateKey();
  EXPECT_EQ(private_key[0] & 7, 0);
  EXPECT_EQ(private_key[31] & 0xc0, 0x40);
}

}  // namespace
}  // namespace pellora::awg
