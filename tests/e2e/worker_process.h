#pragma once

// pellora-awg as the desktop program runs it: its standard input and output
// on pipes, its standard error kept for the test. Killed when the object
// goes if it still runs.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pellora::testing {

// The record line of a worker in namespace B of a NamespaceLab whose peer
// in A has `peer_public_key`: the tunnel address 10.77.0.2, the peer's
// tunnel address as DNS server, MTU 1420, the bridge at 127.0.0.1:`port`
// with `password`, and UAPI keys `extra_keys` beside the two keys and the
// peer's endpoint. Keys in standard Base64.
std::string LabRecordLine(const std::string& private_key, const std::string& peer_public_key,
                          const std::string& extra_keys, const std::string& password, uint16_t port);

class WorkerProcess {
 public:
  // Starts `argv` (argv[0] looked up in PATH) in the folder `cwd`.
  WorkerProcess(const std::vector<std::string>& argv, const std::string& cwd);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  bool Write(const std::string& bytes);
  void CloseInput();
  // The first line of standard output (without its line feed); nullopt
  // when the output ends or `limit` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // The exit status once it ended within `limit`; -1 for a signal, nullopt
  // when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Everything it wrote to standard error (after Wait), and to standard
  // output after the first line.
  std::string Errors();
  std::string RestOfOutput();

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::optional<int> status_;
  std::string pending_;  // read from standard output past the first line
};

}  // namespace pellora::testing
