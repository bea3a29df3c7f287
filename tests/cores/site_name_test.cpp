#include "cores/site_name.h"

#include <gtest/gtest.h>

namespace pellora::cores {
namespace {

TEST(SiteRuleName, TrimsAndLowersInUnicode) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"  ПРИМЕР.РФ ", "пример.рф"},
      {"Straße.DE", "straße.de"},
      {"\tÉCOLE.Fr\r\n", "école.fr"},
      {" \n ", ""},
      // Not UTF-8: ASCII letters are lowered, every other byte is kept.
      {"AB\xff.РФ", "ab\xff.РФ"},
      {" Example.\xd0 ", "example.\xd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteRuleName(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace pellora::cores
