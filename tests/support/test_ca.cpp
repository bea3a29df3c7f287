#include "support/test_ca.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace pellora::testsupport {

Result<> MakeTestnetCertificates(const std::filesystem::path& dir) {
  std::string script = PELLORA_TESTNET_CA_SCRIPT, target = dir.string();
  char* argv[] = {script.data(), target.data(), nullptr};
  pid_t pid = -1;
  if (int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ); err != 0) {
    return Fail(Error::FromErrno(err));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return Fail(Error::FromErrno(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("make-testnet-ca failed");
  return {};
}

TestnetCA::TestnetCA() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellora-ca-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  if (auto made = MakeTestnetCertificates(dir_); !made) {
    std::fprintf(stderr, "test CA: %s\n", made.error().text().c_str());
    std::abort();
  }
  setenv("PELLORA_TESTNET_CA", ca_file().c_str(), 1);
}

TestnetCA::~TestnetCA() {
  unsetenv("PELLORA_TESTNET_CA");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace pellora::testsupport
