#pragma once

// The user the program works for. Normally the process's effective user; in
// an instance restarted as root through pkexec it is the user who asked for
// the restart (PKEXEC_UID), so that the data folder and the seal key stay
// that user's.

#include <sys/types.h>

#include <filesystem>

#include "base/error.h"

namespace pellora::winhost {

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
  bool viaPkexec = false;  // root acting for another user
};

// The invoking user; fails with ENOENT when no home folder is known.
Result<InvokingUser> CurrentUser();

// An XDG base folder: the absolute value of `envName` for an ordinary run,
// else home joined with `fallback` (".local/share", ".config"). A pkexec run
// ignores the environment, which pkexec has replaced.
std::filesystem::path XdgFolder(const InvokingUser& user, const char* envName, const char* fallback);

}  // namespace pellora::winhost
