// An instance restarted as root through pkexec keeps working for the user
// who asked: its data folder, seal key and state files are that user's, and
// the user's own later runs read them; the user's proxy settings are out of
// its reach, so it leaves root's alone. The user is made up for the test: a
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
#include "winhost/system_proxy.h"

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

// Makes this child process what pkexec starts for kUser, in its own mount
// namespace: /etc/passwd knows kUser with its home at root/home; HOME is a
// stand-in for root's home (root/root-home, so the real one is never
// touched), the XDG folders are unset and PKEXEC_UID names kUser. Returns 0,
// or 10 when the namespace cannot be made.
int BecomeElevated(const fs::path& root) {
  const fs::path passwd = root / "passwd";
  {
    std::ifstream system("/etc/passwd");
    std::ofstream out(passwd);
    out << system.rdbuf() << "pltest:x:" << kUser << ":" << kUser << "::" << (root / "home").string() << ":/bin/sh\n";
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
    return 10;
  }
  ::setenv("HOME", (root / "root-home").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  return 0;
}

// Runs `instance` in a child process with a fresh temporary folder that kUser
// may enter, removed afterwards. The child's exit status, -1 if it did not
// exit.
int RunInChild(int (*instance)(const fs::path& root)) {
  std::string pattern = (fs::temp_directory_path() / "pellora-pkexec-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  pid_t child = ::fork();
  if (child == 0) ::_exit(instance(root));
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(root);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The elevated instance saves state, then the user's own run reads it.
int RunElevated(const fs::path& root) {
  if (int failed = BecomeElevated(root)) return failed;
  auto dir = DataDir();
  if (!dir || *dir != root / "home/.local/share/pellora") return 11;
  const fs::path file = *dir / "settings.bin";
  if (!SavePrivateText(file, R"({"key":"value"})")) return 12;
  for (const fs::path& p : {root / "home", root / "home/.local", *dir, file, root / "home/.config/pellora/seal.key"}) {
    if (OwnerOf(p) != kUser) return 13;
  }
  pid_t user = ::fork();
  if (user == 0) RunAsUser(root / "home", file);
  int status = 0;
  ::waitpid(user, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 30;
}

// The elevated instance's proxy operations, with GSettings on a keyfile
// under HOME: the process's own store is root's. A recovery record whose
// applied state that store does not hold would read as "changed by someone
// else" and be dropped, so the query must fail rather than compare. GSettings
// is first used here, after the environment is set, because GLib keeps the
// folders it sees first.
int RunElevatedProxy(const fs::path& root) {
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  if (int failed = BecomeElevated(root)) return failed;
  const fs::path rootsKeyfile = root / "root-home/.config/glib-2.0/settings/keyfile";
  const ProxyState previous{kProxyTypeDirect, "", "", ""};
  const ProxyState applied{kProxyTypeDirect | kProxyTypeProxy, "127.0.0.1:7890", "<local>", ""};
  // The asking user, and a PKEXEC_UID that names no account.
  for (uid_t asking : {kUser, kUser + 1}) {
    ::setenv("PKEXEC_UID", std::to_string(asking).c_str(), 1);
    auto query = QueryProxy();
    auto restore = RestoreProxy(previous, applied);
    auto set = SetProxy(applied);
    if (query || query.error().text() != kProxyQueryFailed) return 14;
    if (restore || restore.error().text() != kProxyQueryFailed) return 15;
    if (set || set.error().text() != kProxyUpdateFailed) return 16;
    if (fs::exists(rootsKeyfile)) return 17;
  }
  // Root's own run writes that very keyfile.
  ::unsetenv("PKEXEC_UID");
  return SetProxy(applied) && fs::exists(rootsKeyfile) ? 0 : 18;
}

TEST(PkexecRestart, StateStaysTheAskingUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // 10-13: the elevated side failed (namespace, folder, save, owners);
  // 20-23: the user's own run could not use the folder or read the file.
  EXPECT_EQ(RunInChild(RunElevated), 0);
}

TEST(PkexecRestart, ProxySettingsFailAndRootsStayUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // 14-16: the query, restore or update did not fail as expected; 17: root's
  // keyfile was written; 18: root's own run did not write it (so 17 proves
  // nothing).
  EXPECT_EQ(RunInChild(RunElevatedProxy), 0);
}

}  // namespace
}  // namespace pellora::winhost
