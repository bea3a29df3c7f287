#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora {

// SHA-256 of the bytes, as 32 raw bytes.
std::string Sha256(std::string_view bytes);
// The same as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
// SHA-256 of a file's contents, as 64 lower-case hex digits. Reads the file
// in chunks; a file that cannot be opened or read gives the system error.
Result<std::string> Sha256FileHex(const std::filesystem::path& path);

// SHA-256 over bytes that arrive in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hex digits. Ends
  // the stream: call it once.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellora
