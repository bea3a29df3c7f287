#pragma once

// A real ss-server on loopback that the service emulator's world hands out
// as nodes, for tests and test hosts that connect through the engine.

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "proxycore/outbound/support/child_process.h"

namespace pellora::desktop::testing {

class SsNodeServer {
 public:
  // Starts ss-server (aes-128-gcm, a random password) on a free port at
  // `address` (loopback by default) inside network namespace `ns` (this
  // process's own by default), its output in `logDir`/ss-server.log; null
  // when it did not come up.
  static std::unique_ptr<SsNodeServer> Start(const std::filesystem::path& logDir,
                                             const std::string& address = "127.0.0.1", const std::string& ns = "");

  // A node entry of the emulator's world for this server (or one at `port`).
  json::Value Node(const std::string& id, const std::string& country, uint16_t port = 0) const;

 private:
  SsNodeServer() = default;
  std::unique_ptr<pellora::testing::ChildProcess> process_;
  std::string address_;
  uint16_t port_ = 0;
  std::string password_;
};

}  // namespace pellora::desktop::testing
