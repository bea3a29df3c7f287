// An instance restarted as root through pkexec keeps working for the user
// who asked: its data folder, seal key and state files are that user's, and
// the user's own later runs read them. The user is made up for the test: a
// passwd file with one more entry is bind-mounted over /etc/passwd in a mount
// namespace of a child process, so the machine's accounts stay untouched.
// Needs root.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "winhost/data_dir.h"
#include "winhost/private_state.h"

namespace pellora::winhost {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kUser = 4242;

uid_t OwnerOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The user's own run: reads what the elevated instance wrote. Exit status 0
// on success.
[[noreturn]] void RunAsUser(const fs::path& home, const fs::path& file) {
  if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(20);
  ::unsetenv("PKEXEC_UID");
  ::setenv("HOME", home.c_str(), 1);
  auto dir = DataDir();
  auto loaded = LoadPrivateText(file);
  ::_exit(!dir ? 21 : !loaded ? 22 : *loaded != R"({"key":"value"})" ? 23 : 0);
}

// The elevated instance, in its own mount namespace. Exit status 0 on success.
[[noreturn]] void RunElevated(const fs::path& root) {
  const fs::path passwd = root / "passwd";
  {
    std::ifstream system("/etc/passwd");
    std::ofstream out(passwd);
    out << system.rdbuf() << "pltest:x:" << kUser << ":" << kUser << "::" << (root / "home").string() << ":/bin/sh\n";
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
    ::_exit(10);
  }
  // What pkexec leaves: root's HOME, no XDG folders, the asking user's id.
  ::setenv("HOME", "/root", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  auto dir = DataDir();
  if (!dir || *dir != root / "home/.local/share/pellora") ::_exit(11);
  const fs::path file = *dir / "settings.bin";
  if (!SavePrivateText(file, R"({"key":"value"})")) ::_exit(12);
  for (const fs::path& p : {root / "home", root / "home/.local", *dir, file, root / "home/.config/pellora/seal.key"}) {
    if (OwnerOf(p) != kUser) ::_exit(13);
  }
  pid_t user = ::fork();
  if (user == 0) RunAsUser(root / "home", file);
  int status = 0;
  ::waitpid(user, &status, 0);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 30);
}

TEST(PkexecRestart, StateStaysTheAskingUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string pattern = (fs::temp_directory_path() / "pellora-pkexec-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  pid_t elevated = ::fork();
  if (elevated == 0) RunElevated(root);
  int status = 0;
  ::waitpid(elevated, &status, 0);
  fs::remove_all(root);
  // 10-13: the elevated side failed (namespace, folder, save, owners);
  // 20-23: the user's own run could not use the folder or read the file.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pellora::winhost
