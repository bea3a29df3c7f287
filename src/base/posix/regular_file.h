#pragma once

// Opening a file that must be a regular file, for POSIX callers that need
// the descriptor (a name relative to a folder descriptor, their own checks
// of owner, mode and size).

#include <fcntl.h>

#include "base/error.h"
#include "base/posix/unique_fd.h"
#include "base/regular_file.h"

namespace pellora {

// Opens `name`, relative to the folder `dirFd` (AT_FDCWD for the working
// folder), for reading with O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC, so that a
// FIFO in its place cannot block the open and a symbolic link fails with
// ELOOP. Anything but a regular file is closed again and refused with "not
// a regular file". The descriptor returned is blocking.
Result<UniqueFd> OpenRegularFile(int dirFd, const char* name);

// `file`, opened without blocking, if it is a regular file, made blocking
// again; "not a regular file" for anything else.
Result<UniqueFd> RequireRegularFile(UniqueFd file);

// The rest of the open file, on the terms of ReadFileBounded.
Result<std::string> ReadOpenFile(UniqueFd file, std::size_t limit);

}  // namespace pellora
