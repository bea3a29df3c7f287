#include "base/query_escape.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(QueryEscape, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(QueryEscape("a b&c=d+e/f?"), "a+b%26c%3Dd%2Be%2Ff%3F");
  EXPECT_EQ(QueryEscape("ключ"), "%D0%BA%D0%BB%D1%8E%D1%87");
  EXPECT_EQ(QueryEscape(std::string("\x00\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace pellora
