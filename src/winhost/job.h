#pragma once

// A job: a set of child processes that end together. Closing the job ends
// every process in it, with everything those processes started; the
// processes also end when the program ends, whatever way it ends (that part
// comes from starting them with ChildLife::kBound, see process_launch.h).
//
// Not thread-safe: the owner (the engine, under its lock) serialises calls.

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace pellora::winhost {

class Job {
 public:
  // A job that was never created: Close returns nothing.
  Job() = default;
  Job(Job&& other) noexcept;
  Job& operator=(Job&& other) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Closes the job, ending its processes.
  ~Job();

  // Adds a child started by Launch with ChildLife::kBound. Errors: the
  // system error; a process that is not such a child of this program gives
  // EPERM (ESRCH when it does not exist).
  Result<> Attach(uint32_t pid);

  // Ends every process of the job. Safe to call again and on a job never
  // created; both return nothing.
  Result<> Close();

 private:
  friend Result<Job> NewJob();
  struct Member {
    int pidfd;     // the leader, to tell its end from a reuse of its number
    int32_t pgid;  // the leader's process group
  };
  bool open_ = false;
  std::vector<Member> members_;
};

// A new, empty job.
Result<Job> NewJob();

}  // namespace pellora::winhost
