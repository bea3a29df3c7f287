// A stand-in for the desktop program in the job tests: starts one bound
// child, puts it in a job, prints the child's pid and waits to be killed.

#include <unistd.h>

#include <cstdio>

#include "winhost/job.h"
#include "winhost/process_launch.h"

int main() {
  using namespace pellora::winhost;
  auto job = NewJob();
  auto child = Launch({.Path = "sleep", .Args = {"300"}});
  if (!job || !child || !job->Attach(child->Pid)) return 1;
  std::printf("%u\n", child->Pid);
  std::fflush(stdout);
  while (true) ::pause();
}
