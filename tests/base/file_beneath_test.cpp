#include "base/file_beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/bounded_read.h"
#include "base/token.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class FileBeneathTest : public ::testing::Test {
 protected:
  // base/root: the folder paths are confined to; base/outside: a secret
  // that no path beneath the root may reach.
  void SetUp() override {
    fs::create_directories(root_ / "rules");
    fs::create_directories(outside_);
    Write(outside_ / "secret", "secret");
    Write(root_ / "rules" / "list.txt", "list");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Outcome(const Result<>& result) { return result ? "written" : result.error().text(); }

  const fs::path base_ = fs::temp_directory_path() / ("beneath-" + Token());
  const fs::path root_ = base_ / "root";
  const fs::path outside_ = base_ / "outside";
};

TEST_F(FileBeneathTest, ReadsOnlyRegularFilesBeneathTheRoot) {
  fs::create_symlink(outside_ / "secret", root_ / "rules" / "to-secret");
  fs::create_symlink(outside_, root_ / "to-outside");
  fs::create_symlink("list.txt", root_ / "rules" / "alias.txt");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;  // the contents, or the error text
  };
  const Case cases[] = {
      {"rules/list.txt", "list"},
      {"./rules/list.txt", "list"},
      {"rules/alias.txt", "list"},  // a link that stays beneath is followed
      {"rules/to-secret", kPathLeavesFolder},
      {"to-outside/secret", kPathLeavesFolder},
      {"../outside/secret", kPathLeavesFolder},
      {"rules/../../outside/secret", kPathLeavesFolder},
      {(outside_ / "secret").string(), kPathLeavesFolder},
      {"fifo", kNotRegularFile},  // refused at once instead of waiting for a writer
      {"rules", kNotRegularFile},
  };
  for (const Case& c : cases) {
    auto file = ReadFileBeneath(root_, c.path, 100);
    EXPECT_EQ(file ? file->bytes : file.error().text(), c.want) << c.path;
  }
  auto over = ReadFileBeneath(root_, "rules/list.txt", 3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), kSizeLimitExceeded);
  auto missing = ReadFileBeneath(root_, "rules/missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(FileBeneathTest, ModifiedTimeIsTheFilesOwn) {
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  Write(root_ / "fresh", "x");
  auto file = ReadFileBeneath(root_, "fresh", 100);
  ASSERT_TRUE(file);
  EXPECT_GT(file->modified, before);
  EXPECT_LT(file->modified, std::chrono::system_clock::now() + std::chrono::seconds(2));
}

TEST_F(FileBeneathTest, ReplacesBeneathTheRootCreatingFolders) {
  EXPECT_EQ(Outcome(ReplaceFileBeneath(root_, "new/deeper/list.txt", "fresh")), "written");
  EXPECT_EQ(ReadFileBeneath(root_, "new/deeper/list.txt", 100)->bytes, "fresh");
  EXPECT_EQ(fs::status(root_ / "new").permissions(), fs::perms::owner_all);

  fs::create_symlink(outside_, root_ / "to-outside");
  EXPECT_EQ(Outcome(ReplaceFileBeneath(root_, "to-outside/secret", "x")), kPathLeavesFolder);
  EXPECT_EQ(Outcome(ReplaceFileBeneath(root_, "../outside/secret", "x")), kPathLeavesFolder);
  // A link in the file's own place is replaced, not written through.
  fs::create_symlink(outside_ / "secret", root_ / "rules" / "to-secret");
  EXPECT_EQ(Outcome(ReplaceFileBeneath(root_, "rules/to-secret", "x")), "written");
  EXPECT_FALSE(fs::is_symlink(root_ / "rules" / "to-secret"));
  EXPECT_EQ(ReadFileBounded(outside_ / "secret", 100).value(), "secret");

  // A FIFO in the temporary file's place fails instead of waiting for a reader.
  ASSERT_EQ(::mkfifo((root_ / "rules" / "list.txt.incoming").c_str(), 0600), 0);
  EXPECT_NE(Outcome(ReplaceFileBeneath(root_, "rules/list.txt", "x")), "written");
}

}  // namespace
}  // namespace pellora
