#include "base/utc_time.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(UtcTime, WholeSecondsInUtc) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766000000999));
  EXPECT_EQ(Rfc3339Utc(when), "2025-12-17T19:33:20Z");
  EXPECT_EQ(FormatUtc(when, "%Y%m%d-%H%M%S"), "20251217-193320");
  EXPECT_EQ(Rfc3339Utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace pellora
