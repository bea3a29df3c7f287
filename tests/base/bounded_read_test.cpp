#include "base/bounded_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/token.h"

namespace pellora {
namespace {

TEST(BoundedBuffer, AcceptsExactlyTheLimit) {
  BoundedBuffer buf(5);
  EXPECT_TRUE(buf.Append("abc"));
  EXPECT_TRUE(buf.Append("de"));
  EXPECT_EQ(buf.data(), "abcde");
  EXPECT_FALSE(buf.Append("f"));
  EXPECT_TRUE(buf.over_limit());
  EXPECT_TRUE(buf.data().empty());
  EXPECT_FALSE(buf.Append(""));  // stays over the limit
}

TEST(ReadFileBounded, LimitBoundaryAndMissingFile) {
  auto path = std::filesystem::temp_directory_path() / ("bounded-" + Token());
  const std::size_t limit = 100 * 1024;  // spans several read chunks
  { std::ofstream(path, std::ios::binary) << std::string(limit, 'a'); }
  auto at = ReadFileBounded(path, limit);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), limit);

  { std::ofstream(path, std::ios::binary | std::ios::app) << 'b'; }
  auto over = ReadFileBounded(path, limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), kSizeLimitExceeded);

  std::filesystem::remove(path);
  auto missing = ReadFileBounded(path, limit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST(ReadFileTail, LastBytesOfRegularFilesOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("tail-" + Token());
  std::filesystem::create_directories(dir / "folder");
  { std::ofstream(dir / "short", std::ios::binary) << "abc"; }
  { std::ofstream(dir / "long", std::ios::binary) << std::string(70000, 'a') << "0123456789"; }
  EXPECT_EQ(ReadFileTail(dir / "short", 10), "abc");
  EXPECT_EQ(ReadFileTail(dir / "long", 10), "0123456789");
  EXPECT_EQ(ReadFileTail(dir / "long", 0), "");
  EXPECT_EQ(ReadFileTail(dir / "missing", 10), "");
  EXPECT_EQ(ReadFileTail(dir / "folder", 10), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellora
