#pragma once

// The one long-lived thread that forks every child. A child's parent-death
// signal fires when the thread that forked it ends, not the process, so
// children bound to the program must come from a thread that lives as long
// as the program.

#include <functional>

namespace pellora::winhost {

// Runs `work` on the launcher thread and returns when it has finished.
void RunOnLauncherThread(const std::function<void()>& work);

}  // namespace pellora::winhost
