#pragma once

// The loopback test network's certificates: a throw-away CA and one server
// certificate for every testnet name, made by tools/testnet-ca/make-testnet-ca.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace pellora::testsupport {

// Writes ca.pem, ca.key, server.pem and server.key into `dir`.
Result<> MakeTestnetCertificates(const std::filesystem::path& dir);

// A test CA in a private temporary folder, exported as PELLORA_TESTNET_CA
// for as long as the object lives (so clients created meanwhile trust it).
// Aborts the test program when the certificates cannot be made.
class TestnetCA {
 public:
  TestnetCA();
  ~TestnetCA();
  TestnetCA(const TestnetCA&) = delete;
  TestnetCA& operator=(const TestnetCA&) = delete;

  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::string server_certificate() const { return (dir_ / "server.pem").string(); }
  std::string server_key() const { return (dir_ / "server.key").string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace pellora::testsupport
