#pragma once

// The process table on Linux: /proc/[0-9]* and each process's executable.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellora::winhost {

// The ids of all processes except this one; empty when /proc cannot be read.
std::vector<pid_t> ProcessIds();

// The full path of the process's executable (" (deleted)" removed), or empty
// when it cannot be read (another user's process, a kernel thread, gone).
std::string ExecutablePath(pid_t pid);

// The real user id of the process, or -1 when it cannot be read.
long RealUid(pid_t pid);

// The last element of a path ("." for an empty path).
std::string BaseName(const std::string& path);

}  // namespace pellora::winhost
