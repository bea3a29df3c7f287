#pragma once

#include <cstdint>

namespace pellora::winhost {

// Waits without a time limit, and without polling, for process `pid` to end.
// The process is pinned when the call starts, so a later reuse of its id does
// not matter. Returns at once when the process cannot be opened, which
// includes a process that has already ended.
void WaitForProcessEnd(uint32_t pid);

}  // namespace pellora::winhost
