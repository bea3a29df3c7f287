#pragma once

// Starting child programs. Arguments are passed as a vector, never through a
// shell; no descriptor of this program leaks into a child except the pipes
// asked for here.
//
// A child bound to the program ends when the program ends, however it ends
// (crash included), and can be attached to a Job, which ends it on Close.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellora::winhost {

// One end of a pipe to a child. Move-only; closed on destruction.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(intptr_t handle) : handle_(handle) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { Close(); }

  bool is_open() const { return handle_ >= 0; }
  // Blocks until some bytes arrive; 0 at the end of the stream.
  Result<std::size_t> Read(std::span<char> buffer);
  Result<> WriteAll(std::string_view bytes);
  void Close();

 private:
  intptr_t handle_ = -1;
};

enum class ChildLife {
  kBound,     // ends with the program; own process group; may join a Job
  kOutlives,  // keeps running after the program ends (e.g. an elevated restart)
  kDetached,  // like kOutlives, and never needs to be waited for (pid is 0)
};

struct LaunchSpec {
  std::string Path;  // a full path, or a bare name looked up in PATH
  // The open handle of the program to run (ProgramFile::handle), used
  // instead of opening Path again, which then only names the program to the
  // child. It must be a native executable, not a script.
  intptr_t Program = -1;
  std::vector<std::string> Args;  // after the program name
  std::string Dir;                // working directory; empty keeps the current one
  ChildLife Life = ChildLife::kBound;
  bool PipeStdin = false;   // else standard input is empty
  bool PipeStdout = false;  // else standard output is discarded
  // Standard error goes to this file (appended, created 0600) or is discarded.
  std::string StderrFile;
  // Standard error goes where standard output goes (StderrFile unused).
  bool StderrToStdout = false;
};

struct Child {
  uint32_t Pid = 0;
  PipeEnd Stdin;   // write end, when asked for
  PipeEnd Stdout;  // read end, when asked for
};

// Starts the program. Errors: the system error of a failed start (ENOENT for
// a missing program, the exec error otherwise).
Result<Child> Launch(const LaunchSpec& launch);

// Waits for a child of this program started with kBound or kOutlives to end
// and returns its exit status (128 + signal number when killed by a signal).
Result<int> WaitChild(uint32_t pid);

// WaitChild with a time limit: ETIMEDOUT when the child still runs after
// `limit` (it is left running and can be waited for again).
Result<int> WaitChildFor(uint32_t pid, std::chrono::milliseconds limit);

// Ends a child of this program at once (a bound child with its whole
// process group), without waiting for it. A child that has already ended
// (and was not yet waited for) is not an error.
Result<> KillChild(uint32_t pid);

}  // namespace pellora::winhost
