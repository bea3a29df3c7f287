#pragma once

// Runs pellora-core-testnet as a real process for one test: a home folder
// of its own, a configuration written from a few knobs, free loopback
// ports, a controller client, and curl (or any program) run against the
// mixed port.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/raw_client.h"

namespace pellora::testing {

inline constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

struct ProgramResult {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

// Runs argv (argv[0] looked up in PATH) to its end, at most `timeout_s`.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_s = 20);

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The configuration the desktop program would write, for loopback ports.
json::Value BaseConfig(uint16_t mixed_port, uint16_t controller_port);

class CoreProcess {
 public:
  // Writes `config` into a new home and starts the core; ready() tells
  // whether its controller answered.
  // `files`: paths under the home folder and their contents, written first.
  explicit CoreProcess(json::Value config, const std::map<std::string, std::string>& files = {});
  bool ready() const { return ready_; }
  uint16_t mixed_port() const { return mixed_port_; }
  const std::string& home() const { return home_.path(); }
  std::string log() const;
  ChildProcess& process() { return *process_; }

  // One controller request with the right bearer (or `bearer` when given).
  Result<http::Response> Controller(const std::string& method, const std::string& path, const std::string& body = "",
                                    std::optional<std::string> bearer = std::nullopt) const;
  // GET /connections, parsed.
  json::Value Connections() const;
  // GET /connections until `settled` holds for the list (a closed
  // connection leaves the table a moment after its client sees the close),
  // at most 5 s; the last list.
  json::Value ConnectionsOnce(const std::function<bool(const json::Value&)>& settled) const;

  // curl through the mixed port: "connect" (HTTP CONNECT), "http"
  // (absolute URI) or "socks5" (names resolved by the core).
  ProgramResult Curl(const std::string& how, const std::string& url, const std::string& program = "curl") const;

 private:
  TempDir home_;
  uint16_t mixed_port_ = 0;
  uint16_t controller_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  http::Client client_;
  bool ready_ = false;
};

}  // namespace pellora::testing
