#include "winhost/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "winhost/temp_home.h"

namespace pellora::winhost {
namespace {

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A POSIX access ACL granting user 65534 full access, in the kernel's
// extended-attribute layout.
std::string AclGrantingNobody() {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const std::vector<Entry> entries = {
      {0x01, 7, UINT32_MAX}, {0x02, 7, 65534}, {0x04, 0, UINT32_MAX}, {0x10, 7, UINT32_MAX}, {0x20, 0, UINT32_MAX}};
  std::string bytes(4, '\0');
  const uint32_t version = 2;
  std::memcpy(bytes.data(), &version, 4);
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(Entry));
  return bytes;
}

TEST(DataDir, CreatesPrivateFolderAndReappliesItsAccess) {
  testing::TempHome home;
  auto dir = DataDir();
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(*dir, home.data());
  EXPECT_EQ(ModeOf(*dir), 0700);

  ASSERT_EQ(::chmod(dir->c_str(), 0777), 0);
  const std::string acl = AclGrantingNobody();
  const bool aclSet = ::setxattr(dir->c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  ASSERT_TRUE(DataDir());
  EXPECT_EQ(ModeOf(*dir), 0700);
  if (aclSet) {
    EXPECT_LT(::getxattr(dir->c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
  }
}

TEST(DataDir, RefusesSymlinkAndForeignOwner) {
  testing::TempHome home;
  std::filesystem::create_directories(home.root() / "elsewhere");
  std::filesystem::create_directories(home.data().parent_path());
  std::filesystem::create_directory_symlink(home.root() / "elsewhere", home.data());
  const mode_t before = ModeOf(home.root() / "elsewhere");
  auto linked = DataDir();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), kPrivateFolderACLFailed);
  EXPECT_EQ(ModeOf(home.root() / "elsewhere"), before) << "the link target must stay untouched";

  if (::geteuid() != 0) GTEST_SKIP() << "a foreign owner needs root to arrange";
  std::filesystem::remove(home.data());
  std::filesystem::create_directory(home.data());
  ASSERT_EQ(::chown(home.data().c_str(), 65534, 65534), 0);
  auto foreign = DataDir();
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), kPrivateFolderACLFailed);
}

TEST(DataDir, NoHomeIsASystemError) {
  testing::TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto dir = DataDir();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().code());
}

}  // namespace
}  // namespace pellora::winhost
