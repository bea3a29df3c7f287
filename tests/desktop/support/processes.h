#pragma once

// Programs a desktop test starts and watches: spawning, waiting with a
// limit, and the proxy settings as a separate gsettings process reads them.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace pellora::desktop::testing {

// Starts argv (argv[0] looked up in PATH); standard output goes to
// `stdoutFd` when given. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1);

// The exit status, or -1 when the process did not end within `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit);

// The standard output of argv, run to its end (at most 20 s).
std::string Output(const std::vector<std::string>& args);

// A key of the proxy settings as a separate `gsettings` process reads it.
std::string GioGet(const std::string& schema, const std::string& key);

// Whether a process runs the executable at `path` (its zombie included).
bool RunsExecutable(const std::string& path);

}  // namespace pellora::desktop::testing
