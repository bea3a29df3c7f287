#include "winhost/posix/invoking_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pellora::winhost {
namespace {

bool ParseUid(std::string_view text, uid_t& out) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = static_cast<uid_t>(value);
  return out == value;
}

Result<InvokingUser> FromPasswd(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int err = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) return Fail(Error::FromErrno(err != 0 ? err : ENOENT));
  return InvokingUser{uid, entry.pw_gid, entry.pw_dir, true};
}

}  // namespace

Result<InvokingUser> CurrentUser() {
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  uid_t asked = 0;
  if (geteuid() == 0 && pkexecUid != nullptr && ParseUid(pkexecUid, asked) && asked != 0) {
    return FromPasswd(asked);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return Fail(Error::FromErrno(ENOENT));
  return InvokingUser{geteuid(), getegid(), home, false};
}

std::filesystem::path XdgFolder(const InvokingUser& user, const char* envName, const char* fallback) {
  if (!user.viaPkexec) {
    const char* value = std::getenv(envName);
    if (value != nullptr && value[0] == '/') return value;
  }
  return user.home / fallback;
}

}  // namespace pellora::winhost
