#include "cores/ip_address.h"

#include <gtest/gtest.h>

namespace pellora::cores {
namespace {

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
  for (const auto& c : cases) {
    auto got = ParseIp(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(FormatIp(*got), c.want) << c.in;
    }
  }
}

TEST(DottedIPv4, MappedAddressesBecomeDotted) {
  EXPECT_EQ(DottedIPv4("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(DottedIPv4("203.0.113.7"), "203.0.113.7");
  EXPECT_FALSE(DottedIPv4("::203.0.113.7"));
  EXPECT_FALSE(DottedIPv4("2001:db8::1"));
  EXPECT_FALSE(DottedIPv4("example.com"));
}

}  // namespace
}  // namespace pellora::cores
