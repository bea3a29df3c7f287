#pragma once

// The programs running on this machine: the list offered to the
// per-application routing editor, and competing proxy cores to end before
// the program starts its own core in TUN mode.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::winhost {

// Distinct executable file names of the running programs this user can see
// (this process left out), sorted by byte, at most 200. Names are as the
// platform spells them (on Linux: as they are, "mihomo"; on Windows: lower
// case, "mihomo.exe"). Empty when the process table cannot be read.
std::vector<std::string> RunningProcesses();

// The full path of this program's executable; empty when it cannot be read.
std::string OwnExecutable();

// This program's process identifier.
uint32_t OwnProcessId();

// Ends (forcibly, without waiting) every competing proxy core of the current
// user, that is every process for which isForeignCore holds with `root`, the
// install root. Returns the names of the ended processes, one per process
// and at most 8; later ones are ended but not listed. Processes that cannot
// be opened or read, or belong to another user, are skipped silently.
std::vector<std::string> KillForeignCores(std::string_view root);

// Whether `name` is an executable file name that the per-application
// routing accepts: 1 to 100 bytes without a comma, "/", "\", CR, LF or
// space (on Windows it must also end in ".exe", in any letter case; Linux
// names have no such ending).
bool IsApplicationName(std::string_view name);

// The competing-core rule for an executable path. The name (last element,
// compared in lower case) must be a known proxy core; "clash verge" is
// foreign wherever it runs, the others only outside `root` (a path equal to
// the root or below it is ours; an empty root makes all of them foreign). An
// empty path is never foreign.
bool isForeignCore(std::string_view path, std::string_view root);

}  // namespace pellora::winhost
