#include "wire/ip_address.h"

#include <gtest/gtest.h>

namespace pellora::wire {
namespace {

// `host` parsed as a host address and found in `prefix`.
bool InNetwork(const IpPrefix& prefix, std::string_view host) {
  auto ip = ParseHostAddress(host);
  return ip && prefix.Contains(*ip);
}

// The canonical text of `address`; nullopt for none.
std::optional<std::string> Text(const std::optional<IpAddress>& address) {
  if (!address) return std::nullopt;
  return FormatIp(*address);
}

// A table's expectation: no result where `want` is nullptr, else that text.
std::optional<std::string> Want(const char* want) { return want ? std::optional<std::string>(want) : std::nullopt; }

TEST(ParseIp, CanonicalForms) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: not an address
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"1.2.3.04", nullptr},  // leading zeros are refused, never read as octal
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.4 ", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},  // the longer zero run is compressed
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},  // on a tie, the first run
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
      {"::FFFF:cb00:7107", "::ffff:203.0.113.7"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"::1::", nullptr},
      {"1:", nullptr},
      {"12345::", nullptr},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:1.2.3.4", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(ParseIp(c.in)), Want(c.want)) << c.in;
}

TEST(IpAddress, RawFormRoundTrips) {
  struct Case {
    const char* text;
    std::string raw;
  } cases[] = {
      {"0.0.0.0", std::string(4, '\0')},
      {"1.2.3.255", "\x01\x02\x03\xff"},
      {"::", std::string(16, '\0')},
      {"::1", std::string(15, '\0') + "\x01"},
      {"::ffff:1.2.3.4", std::string(10, '\0') + "\xff\xff\x01\x02\x03\x04"},
      {"2001:db8::ff00:1", "\x20\x01\x0d\xb8" + std::string(8, '\0') + std::string("\xff\x00\x00\x01", 4)},
  };
  for (const auto& c : cases) {
    auto address = ParseIp(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->Raw(), c.raw) << c.text;
    auto back = IpFromRaw(c.raw);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, *address) << c.text;
    EXPECT_EQ(FormatIp(*back), c.text);
  }
  for (std::size_t size : {0, 3, 5, 15, 17}) EXPECT_FALSE(IpFromRaw(std::string(size, '\1'))) << size;
}

TEST(IpAddress, MapsAndUnmapsIPv4) {
  struct Case {
    const char* in;
    const char* unmapped;
    const char* mapped;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:1.2.3.4", "1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0:0", "0.0.0.0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::102:304", "::102:304"},  // IPv4-compatible, not mapped
      {"::fffe:1.2.3.4", "::fffe:102:304", "::fffe:102:304"},
      {"fe80::1%eth0", "fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const auto& c : cases) {
    auto address = ParseIp(c.in);
    ASSERT_TRUE(address) << c.in;
    EXPECT_EQ(FormatIp(address->Unmapped()), c.unmapped) << c.in;
    EXPECT_EQ(FormatIp(address->Mapped()), c.mapped) << c.in;
  }
  EXPECT_EQ(ParseIp("::ffff:1.2.3.4")->Unmapped(), *ParseIp("1.2.3.4"));
  EXPECT_EQ(ParseIp("1.2.3.4")->Mapped(), *ParseIp("::ffff:1.2.3.4"));
}

TEST(ParseHostAddress, BracketsNoZoneMappedAsIPv4) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: not an address
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"[::1]", "::1"},
      {"[10.0.0.1]", "10.0.0.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"[::FFFF:10.0.0.1]", "10.0.0.1"},
      {"fe80::1%eth0", nullptr},
      {"[fe80::1%eth0]", nullptr},
      {"[::1", nullptr},
      {"::1]", nullptr},
      {"[]", nullptr},
      {"010.0.0.1", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(ParseHostAddress(c.in)), Want(c.want)) << c.in;
}

TEST(IpPrefix, MatchesNetworksOfBothFamilies) {
  auto v4 = ParseIpPrefix("198.18.0.1/15");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(InNetwork(*v4, "198.19.255.255"));
  EXPECT_TRUE(InNetwork(*v4, "::ffff:198.18.3.4"));
  EXPECT_FALSE(InNetwork(*v4, "198.20.0.0"));
  EXPECT_FALSE(InNetwork(*v4, "example.com"));
  auto v6 = ParseIpPrefix("fd00::/8");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(InNetwork(*v6, "fd12::1"));
  EXPECT_FALSE(InNetwork(*v6, "fe80::1"));
  EXPECT_TRUE(InNetwork(*ParseIpPrefix("0.0.0.0/0"), "8.8.8.8"));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0/8", "x/8", "::/129", "10.0.0.0/-1"}) {
    EXPECT_FALSE(ParseIpPrefix(bad)) << bad;
  }
}

TEST(IpPrefix, ParsesCanonicalPrefixes) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: not a prefix
  } cases[] = {
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"10.0.0.1/32", "10.0.0.1/32"},  // host bits kept
      {"::/0", "::/0"},
      {"2001:DB8::1/128", "2001:db8::1/128"},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.0/104"},  // stays an IPv6 prefix
      {"10.0.0.0/08", nullptr},                        // leading zeros are refused
      {"10.0.0.0/+8", nullptr},
      {"10.0.0.0/1000", nullptr},
      {"10.0.0.0/", nullptr},
      {"/8", nullptr},
      {"fe80::1%eth0/64", nullptr},
      {"[::1]/128", nullptr},
      {"10.0.0.0/8/8", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseIpPrefix(c.in);
    auto text = got ? std::optional(FormatIp(got->address) + "/" + std::to_string(got->bits)) : std::nullopt;
    EXPECT_EQ(text, Want(c.want)) << c.in;
  }
}

TEST(IpPrefix, ContainsComparesLeadingBitsOfOneFamily) {
  struct Case {
    const char* prefix;
    const char* address;
    bool want;
  } cases[] = {
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "1.2.3.4", false},
      {"::/0", "::ffff:1.2.3.4", true},
      {"10.0.0.0/8", "::ffff:10.1.2.3", false},  // unmapped only by ParseHostAddress
      {"10.0.0.1/32", "10.0.0.1", true},
      {"10.0.0.1/32", "10.0.0.0", false},
      {"10.128.0.0/9", "10.255.0.0", true},
      {"10.128.0.0/9", "10.127.255.255", false},
      {"2001:db8::1/128", "2001:db8::1", true},
      {"2001:db8::1/128", "2001:db8::", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
  };
  for (const auto& c : cases) {
    auto prefix = ParseIpPrefix(c.prefix);
    auto address = ParseIp(c.address);
    ASSERT_TRUE(prefix && address) << c.prefix << " " << c.address;
    EXPECT_EQ(prefix->Contains(*address), c.want) << c.prefix << " " << c.address;
  }
}

}  // namespace
}  // namespace pellora::wire
