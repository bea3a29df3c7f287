// pellora-awg: the AmneziaWG worker that pellora-desktop starts for an
// AmneziaWG assignment (see worker.h). Its only words are the ready line on
// standard output, or "awg_worker_failed" on standard error with exit code
// 1; the reason is not printed.

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "worker.h"

int main() {
  // A reader that has gone shows up as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (!pellora::awgworker::RunWorker(STDIN_FILENO, STDOUT_FILENO)) {
    std::fputs("awg_worker_failed\n", stderr);
    return 1;
  }
  return 0;
}
