#pragma once

// Resident memory of a client process, read from /proc.

#include <string>

namespace pellora::bench {

// The pid of the process whose command line names `config` (not a shell
// that started it); -1 when there is none.
int FindPid(const std::string& config);

// The field `field` of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB.
double MemoryMiB(int pid, const std::string& field);

}  // namespace pellora::bench
