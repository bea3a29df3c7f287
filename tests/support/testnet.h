#pragma once

// Testnet: the loopback test network's service side for tests. Start makes a
// fresh test CA and server certificate in a private temporary folder, exports
// the CA as PELLORA_TESTNET_CA (so Clients created afterwards trust it), and
// runs the service emulator on the testnet port 8443. The control calls
// script the emulator (tools/service-emulator/README.md).
//
// The port is fixed: CTest tests that use this take RESOURCE_LOCK testnet.
// Destruction stops the emulator and removes the folder.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"

namespace pellora::testsupport {

class Testnet {
 public:
  static constexpr uint16_t kPort = 8443;

  static Result<std::unique_ptr<Testnet>> Start();
  ~Testnet();
  Testnet(const Testnet&) = delete;
  Testnet& operator=(const Testnet&) = delete;

  // Holds ca.pem, ca.key, server.pem and server.key.
  const std::filesystem::path& dir() const { return dir_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

  // Back to the start world: no slots, faults or recorded requests.
  Result<> Reset() const;
  // Orders a fault for one path: {"path": ..., "status": ..., ...}.
  Result<> Fault(const json::Value& order) const;
  // Replaces sections of the world: {"keys": [...], "nodes": [...], ...}.
  Result<> World(const json::Value& sections) const;
  // The recorded requests (all, or those for one path), oldest first; each
  // {"method","target","path","query","headers":[[name,value]...],"body"}.
  Result<json::Value> Requests(std::string_view path = {}) const;
  // The live slot leases.
  Result<json::Value> Slots() const;

 private:
  explicit Testnet(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<> launch();
  Result<std::string> control(const std::string& method, const std::string& target, const json::Value* body) const;

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  http::Client http_;
};

// The value of a header in a recorded request (any letter case), or "".
std::string RecordedHeader(const json::Value& request, std::string_view name);

}  // namespace pellora::testsupport
