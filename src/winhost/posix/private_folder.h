#pragma once

// Folders that only their user may enter: the data folder and the folder of
// the seal key.

#include <filesystem>

#include "base/error.h"
#include "base/posix/unique_fd.h"
#include "winhost/posix/invoking_user.h"

namespace pellora::winhost {

// Creates `path` and any missing parents with mode 0700 (an existing folder
// is no error). Folders created by root for a pkexec user are given to that
// user. Returns the system error of a failed step.
Result<> CreateFolders(const std::filesystem::path& path, const InvokingUser& user);

// Opens the folder without following a symlink, requires it to belong to
// `user`, sets mode 0700 and removes any extended access list. Returns the
// open folder, or the system error (ELOOP/ENOTDIR for a symlink, EPERM for a
// foreign owner).
Result<UniqueFd> SecureFolder(const std::filesystem::path& path, const InvokingUser& user);

}  // namespace pellora::winhost
