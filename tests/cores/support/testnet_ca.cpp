#include "cores/support/testnet_ca.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace pellora::testing {

TestnetCA::TestnetCA() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellora-cores-ca-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  std::string command =
      std::string("'") + PELLORA_SOURCE_DIR + "/tools/testnet-ca/make-testnet-ca' '" + dir_.string() + "/ca'";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "make-testnet-ca failed\n";
    std::abort();
  }
  ::setenv("PELLORA_TESTNET_CA", (dir_ / "ca" / "ca.pem").c_str(), 1);
}

TestnetCA::~TestnetCA() {
  ::unsetenv("PELLORA_TESTNET_CA");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TlsFiles TestnetCA::server() const {
  return {(dir_ / "ca" / "server.pem").string(), (dir_ / "ca" / "server.key").string()};
}

}  // namespace pellora::testing
