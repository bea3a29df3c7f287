/*
 * Checks that DottedIPv4 unwraps an IPv4-mapped IPv6 address, returns dotted text unchanged, and
 * gives nothing for other IPv6 addresses or host names.
 */
#include "cores/ip_address.h"

#include <gtest/gtest.h>

namespace pellora::cores {
namespace {

TEST(DottedIPv4, MappedAddressesBecomeDotted) {
  EXPECT_EQ(DottedIPv4("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(DottedIPv4("203.0.113.7"), "203.0.113.7");
  EXPECT_FALSE(DottedIPv4("::203.0.113.7"));
  EXPECT_FALSE(DottedIPv4("2001:db8::1"));
  EXPECT_FALSE(DottedIPv4("example.com"));
}

}  // namespace
}  // namespace pellora::cores
