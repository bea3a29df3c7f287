#include "cores/awg_profile.h"

#include <gtest/gtest.h>

namespace pellora::cores {
namespace {

constexpr const char* kPrivateB64 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr const char* kPrivateHex = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
constexpr const char* kPublicHex = "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40";
constexpr const char* kPublicB64 = "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=";
constexpr const char* kUpperHex = "ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB";
constexpr const char* kUpperB64 = "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=";
constexpr const char* kShortKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";  // 31 bytes

// A profile with peer and interface lines interleaved, keys in three
// encodings, an empty preshared key and CRLF line ends.
std::string Profile() {
  return std::string("private_key=") + kPrivateB64 + "\r\n" + "public_key=" + kPublicHex + "\n" +
         "jc=4\n"
         "endpoint=vpn.example.com:51820\n"
         "allowed_ip=0.0.0.0/0\n"
         "random_trailers=ON\n"
         "  allowed_ip=::/0  \n"
         "\n"
         "preshared_key=\n"
         "header_protection_key=" +
         kUpperHex + "\n" + "h1=1234\n" + "persistent_keepalive_interval=25\n";
}

// Replaces the first line starting with `key=` (or appends when absent).
std::string With(std::string text, const std::string& key, const std::string& line) {
  auto at = text.find(key + "=");
  if (at == std::string::npos) return text + line + "\n";
  return text.replace(at, text.find('\n', at) - at, line);
}

std::string Without(std::string text, const std::string& key) {
  auto at = text.find(key + "=");
  return text.erase(at, text.find('\n', at) - at + 1);
}

TEST(AwgAddress, PrefixForms) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: "invalid interface address"
  } cases[] = {
      {"10.0.0.2", "10.0.0.2/32"},
      {"10.0.0.2/24", "10.0.0.2/24"},  // host bits kept
      {"FD00:0:0:0:0:0:0:0002", "fd00::2/128"},
      {"fe80::1%eth0", "fe80::1/128"},  // zone dropped
      {"2001:db8:0:0:1:0:0:1/64", "2001:db8::1:0:0:1/64"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4/128"},
      {"10.0.0.2, 10.0.0.3", nullptr},
      {"10.0.0.2/33", nullptr},
      {"010.0.0.2", nullptr},
      {"fe80::1%eth0/64", nullptr},
      {"1.2.3.4/", nullptr},
      {"::1::2", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = awgAddress(c.in);
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().text(), "invalid interface address");
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(AWGConfig, RendersTheConfigurationFile) {
  auto got = AWGConfig(Profile(), "10.8.0.2", {"1.1.1.1", "2606:4700::1111"}, 1280);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::string("[Interface]\nPrivateKey = ") + kPrivateB64 +
                      "\nAddress = 10.8.0.2/32\nMTU = 1280\nDNS = 1.1.1.1, 2606:4700::1111\n"
                      "Jc = 4\nH1 = 1234\nHeaderProtectionKey = " +
                      kUpperB64 +
                      "\nRandomTrailers = on\n"
                      "\n[Peer]\nPublicKey = " +
                      kPublicB64 +
                      "\nEndpoint = vpn.example.com:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                      "PersistentKeepalive = 25\n");
}

TEST(AWGConfig, ChecksInOrder) {
  std::string exact_size = Profile();
  exact_size += std::string(kMaxUapiBytes - exact_size.size(), '\n');
  struct Case {
    const char* name;
    std::string uapi;
    std::string address = "10.8.0.2";
    std::vector<std::string> dns = {"1.1.1.1"};
    int mtu = 1280;
    const char* want;  // nullptr: success
  } cases[] = {
      {.name = "65,536 bytes pass", .uapi = exact_size, .want = nullptr},
      {.name = "65,537 bytes fail", .uapi = exact_size + " ", .want = "invalid AWG input size or MTU"},
      {.name = "mtu 576", .uapi = Profile(), .mtu = 576, .want = nullptr},
      {.name = "mtu 65535", .uapi = Profile(), .mtu = 65535, .want = nullptr},
      {.name = "mtu 575", .uapi = Profile(), .mtu = 575, .want = "invalid AWG input size or MTU"},
      {.name = "address list", .uapi = Profile(), .address = "10.8.0.2,10.8.0.3", .want = "invalid interface address"},
      {.name = "dns name", .uapi = Profile(), .dns = {"1.1.1.1", "dns.google"}, .want = "invalid DNS address"},
      {.name = "line without =", .uapi = Profile() + "jc\n", .want = "invalid UAPI line"},
      {.name = "carriage return inside value", .uapi = With(Profile(), "jc", "jc=4\r5"), .want = "invalid UAPI line"},
      {.name = "zero byte in value",
       .uapi = With(Profile(), "jc", std::string("jc=4\0", 5)),
       .want = "invalid UAPI line"},
      {.name = "blank before =", .uapi = With(Profile(), "jc", "jc = 4"), .want = "unsupported UAPI field"},
      {.name = "second peer",
       .uapi = Profile() + "public_key=" + kPublicHex,
       .want = "duplicate UAPI field or multiple peers unsupported"},
      {.name = "device key fwmark", .uapi = Profile() + "fwmark=1", .want = "unsupported UAPI field"},
      {.name = "device key replace_peers", .uapi = Profile() + "replace_peers=true", .want = "unsupported UAPI field"},
      {.name = "allowed ip without prefix",
       .uapi = Profile() + "allowed_ip=10.0.0.0",
       .want = "invalid allowed prefix"},
      {.name = "31-byte private key",
       .uapi = With(Profile(), "private_key", std::string("private_key=") + kShortKey),
       .want = "invalid key encoding"},
      {.name = "missing public key", .uapi = Without(Profile(), "public_key"), .want = "invalid key encoding"},
      {.name = "unsupported field reported before a bad key",
       .uapi = With(Profile(), "private_key", "private_key=x") + "fwmark=1",
       .want = "unsupported UAPI field"},
      {.name = "bracketed IPv6 endpoint",
       .uapi = With(Profile(), "endpoint", "endpoint=[2001:db8::1]:51820"),
       .want = nullptr},
      {.name = "port 0",
       .uapi = With(Profile(), "endpoint", "endpoint=vpn.example.com:0"),
       .want = "invalid AWG endpoint"},
      {.name = "port 65536",
       .uapi = With(Profile(), "endpoint", "endpoint=vpn.example.com:65536"),
       .want = "invalid AWG endpoint"},
      {.name = "no port",
       .uapi = With(Profile(), "endpoint", "endpoint=vpn.example.com"),
       .want = "invalid AWG endpoint"},
      {.name = "bare IPv6 endpoint",
       .uapi = With(Profile(), "endpoint", "endpoint=2001:db8::1:51820"),
       .want = "invalid AWG endpoint"},
      {.name = "blank in host",
       .uapi = With(Profile(), "endpoint", "endpoint=vpn\texample:1"),
       .want = "invalid AWG endpoint"},
      {.name = "missing endpoint", .uapi = Without(Profile(), "endpoint"), .want = "invalid AWG endpoint"},
      {.name = "no allowed ip",
       .uapi = Without(Without(Profile(), "allowed_ip"), "allowed_ip"),
       .want = "missing allowed prefixes"},
      {.name = "boolean yes",
       .uapi = With(Profile(), "random_trailers", "random_trailers=yes"),
       .want = "invalid AWG boolean"},
      {.name = "bad header protection key",
       .uapi = With(Profile(), "header_protection_key", "header_protection_key=zz"),
       .want = "invalid key encoding"},
      {.name = "bad preshared key",
       .uapi = With(Profile(), "preshared_key", "preshared_key=zz"),
       .want = "invalid key encoding"},
  };
  for (const auto& c : cases) {
    auto got = AWGConfig(c.uapi, c.address, c.dns, c.mtu);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
  }
}

TEST(NormalizeAWG, CanonicalDeviceText) {
  auto got = NormalizeAWG(Profile(), "10.8.0.2", {"1.1.1.1"}, 1280);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->address, "10.8.0.2/32");
  EXPECT_EQ(got->uapi, std::string("private_key=") + kPrivateHex +
                           "\njc=4\nrandom_trailers=true\nheader_protection_key=" +
                           "abababababababababababababababab"
                           "abababababababababababababababab" +
                           "\nh1=1234\npublic_key=" + kPublicHex +
                           "\nendpoint=vpn.example.com:51820\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
                           "persistent_keepalive_interval=25\n");
}

TEST(NormalizeAWG, ReportsTheFirstFailure) {
  auto bad_address = NormalizeAWG(Profile(), "vpn", {}, 1280);
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().text(), "invalid interface address");
  auto off = NormalizeAWG(With(Profile(), "random_trailers", "random_trailers=Off"), "10.8.0.2", {}, 1280);
  ASSERT_TRUE(off);
  EXPECT_NE(off->uapi.find("random_trailers=false\n"), std::string::npos);
  auto bad = NormalizeAWG(Profile() + "allowed_ip=10.0.0.0/40", "10.8.0.2", {}, 1280);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid allowed prefix");
}

}  // namespace
}  // namespace pellora::cores
