#pragma once

// A real server process started by a test: its own process group, killed
// with the group (SIGKILL) when the object goes, and killed by the kernel if
// the test process dies first. Output goes to a log file the test can read.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora::testing {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH) with stdout and stderr appended to
  // `log_path`; nullptr when fork fails.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const std::string& log_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running();
  // Sends `signal` and waits up to `timeout` for the process to end: its
  // exit status, -1 when a signal ended it, nullopt when it is still running.
  std::optional<int> SignalAndWait(int signal, std::chrono::milliseconds timeout);
  const std::string& log_path() const { return log_path_; }

 private:
  ChildProcess(pid_t pid, std::string log_path) : pid_(pid), log_path_(std::move(log_path)) {}
  pid_t pid_;
  std::string log_path_;
  bool reaped_ = false;
};

// Polls until 127.0.0.1:`port` accepts TCP connections; false after
// `timeout`.
bool WaitForTcpPort(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Polls `path` until a line starting with `prefix` appears; returns the rest
// of that line, nullopt after `timeout`.
std::optional<std::string> WaitForLogLine(const std::string& path, const std::string& prefix,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A loopback port that was free a moment ago (bound, then closed), for
// servers that cannot report the port they bound: a random one below the
// system's ephemeral range, which outgoing connections never take. `udp`
// also checks the UDP port of the same number. Never the same port twice
// in one process.
uint16_t FreePort(bool udp = false);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace pellora::testing
