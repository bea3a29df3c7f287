#pragma once

// A throw-away test CA and server certificate made by the project's
// make-testnet-ca script, with PELLORA_TESTNET_CA pointing at the CA for as
// long as the object lives.

#include <filesystem>

#include "cores/support/http_test_server.h"

namespace pellora::testing {

class TestnetCA {
 public:
  TestnetCA();
  ~TestnetCA();
  TestnetCA(const TestnetCA&) = delete;
  TestnetCA& operator=(const TestnetCA&) = delete;

  // The server certificate (valid for 127.0.0.1 and the testnet names).
  TlsFiles server() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace pellora::testing
