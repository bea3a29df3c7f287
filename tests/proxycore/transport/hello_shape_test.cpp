// Our ClientHellos beside the ones Debian's chromium and firefox-esr sent
// to a local server (hellos/, recorded with tools/hello-capture), field by
// field once the values that change with every connection are set aside:
// the random, the session id, GREASE values, key share and ECH bytes, and
// Chrome's extension order. Safari's shape, which no Debian package can
// show, is checked against its published JA4 prefix.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/hex.h"
#include "proxycore/transport/tls13/client_hello.h"
#include "proxycore/transport/tls13/key_share.h"

namespace pellora::proxycore::transport::tls13 {
namespace {

// The post-quantum hybrid group the browsers offer and we leave out.
constexpr uint16_t kX25519MlKem768 = 0x11ec;

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PELLORA_HELLO_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint16_t U16At(std::string_view bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

uint16_t Unify(uint16_t value) { return IsGrease(value) ? kGrease : value; }

// A list of 16-bit values after a length of `width` bytes, GREASE unified
// and the hybrid group dropped.
std::vector<uint16_t> U16List(std::string_view body, std::size_t width) {
  std::vector<uint16_t> out;
  for (std::size_t at = width; at + 1 < body.size(); at += 2) {
    if (U16At(body, at) != kX25519MlKem768) out.push_back(Unify(U16At(body, at)));
  }
  return out;
}

// Key shares as "group:length", GREASE unified, the hybrid one dropped.
std::vector<std::string> KeyShares(std::string_view body) {
  std::vector<std::string> out;
  for (std::size_t at = 2; at + 4 <= body.size();) {
    uint16_t group = U16At(body, at);
    std::size_t size = U16At(body, at + 2);
    if (group != kX25519MlKem768) out.push_back(std::to_string(Unify(group)) + ":" + std::to_string(size));
    at += 4 + size;
  }
  return out;
}

// What must match between a browser's hello and ours, as text lines.
std::string Comparable(const ParsedClientHello& hello, bool sort_extensions) {
  std::ostringstream out;
  out << "session id length " << hello.session_id.size() << "\n";
  out << "cipher suites";
  for (uint16_t suite : hello.cipher_suites) out << " " << Unify(suite);
  out << "\ncompression " << hello.compression_methods.size() << "\n";
  std::vector<std::string> extensions;
  for (const auto& [type, body] : hello.extensions) {
    std::ostringstream line;
    line << "extension " << Unify(type) << ": ";
    switch (type) {
      case 0x000a:
      case 0x000d:
        for (uint16_t v : U16List(body, 2)) line << v << " ";
        break;
      case 0x002b:
      case 0x001b:
        for (uint16_t v : U16List(body, 1)) line << v << " ";
        break;
      case 0x0033:
        for (const auto& share : KeyShares(body)) line << share << " ";
        break;
      case 0xfe0d:  // ECH GREASE: the fixed header and the key's size
        line << HexEncode(body.substr(0, 5)) << " key " << U16At(body, 5 + 1) << " bytes";
        break;
      default:
        line << (IsGrease(type) ? std::to_string(body.size()) + " bytes" : std::string(body));
    }
    extensions.push_back(line.str());
  }
  // Chrome shuffles all but the GREASE extensions, which stay first and last.
  if (sort_extensions && extensions.size() > 2) std::sort(extensions.begin() + 1, extensions.end() - 1);
  for (const auto& line : extensions) out << line << "\n";
  return out.str();
}

std::string OurHello(const HelloShape& shape) {
  HelloParams params{"localhost", {}, std::string(32, 'r'), std::string(32, 's'), {}};
  for (uint16_t group : shape.key_share_groups) {
    if (auto share = KeyShare::Generate(group)) params.key_shares.emplace_back(group, share->public_key());
  }
  return BuildClientHello(shape, params);
}

TEST(HelloShapeTest, MatchesCapturedBrowserHellos) {
  struct Case {
    const char* fingerprint;
    const char* fixture;
  } cases[] = {
      {"chrome", "chromium-156.bin"},
      {"edge", "chromium-156.bin"},
      {"firefox", "firefox-esr-153.bin"},
  };
  for (const auto& c : cases) {
    const HelloShape* shape = PickHelloShape(c.fingerprint);
    ASSERT_NE(shape, nullptr) << c.fingerprint;
    std::string captured_bytes = ReadFixture(c.fixture);
    auto captured = ParseClientHello(captured_bytes);
    ASSERT_TRUE(captured) << c.fixture;
    // Twice: a shuffled order or new GREASE values must not matter.
    for (int round = 0; round < 2; ++round) {
      std::string ours_bytes = OurHello(*shape);
      auto ours = ParseClientHello(ours_bytes);
      ASSERT_TRUE(ours) << c.fingerprint;
      EXPECT_EQ(Comparable(*ours, shape->shuffle_extensions), Comparable(*captured, shape->shuffle_extensions))
          << c.fingerprint;
    }
  }
}

// JA4's first part: TLS 1.3, a name, the number of cipher suites and of
// extensions (GREASE left out) and the first ALPN protocol. Safari 18's is
// published as t13d2014h2; there is no Safari on Debian to capture.
std::string Ja4Prefix(const ParsedClientHello& hello) {
  auto count = [](const auto& values, auto type_of) {
    return std::count_if(values.begin(), values.end(), [&](const auto& v) { return !IsGrease(type_of(v)); });
  };
  long suites = count(hello.cipher_suites, [](uint16_t s) { return s; });
  long extensions = count(hello.extensions, [](const auto& e) { return e.first; });
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "t13d%02ld%02ldh2", suites, extensions);
  return prefix;
}

TEST(HelloShapeTest, SafariMatchesItsPublishedShape) {
  for (const char* fingerprint : {"safari", "ios"}) {
    std::string bytes = OurHello(*PickHelloShape(fingerprint));
    auto hello = ParseClientHello(bytes);
    ASSERT_TRUE(hello) << fingerprint;
    EXPECT_EQ(Ja4Prefix(*hello), "t13d2014h2") << fingerprint;
    // Padded to 512 bytes, as BoringSSL pads a hello of 256 to 511.
    EXPECT_EQ(bytes.size(), 512u) << fingerprint;
    EXPECT_EQ(hello->extensions.back().first, 0x0015) << fingerprint;
  }
}

TEST(HelloShapeTest, NamesAndRandomPick) {
  EXPECT_EQ(PickHelloShape("netscape"), nullptr);
  EXPECT_FALSE(IsKnownFingerprint(""));
  std::map<std::string_view, int> picked;
  for (int i = 0; i < 200; ++i) ++picked[PickHelloShape("random")->name];
  EXPECT_EQ(picked.size(), 5u);
}

}  // namespace
}  // namespace pellora::proxycore::transport::tls13
