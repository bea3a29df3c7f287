#pragma once

// Misbehaviour that tests order for one path: a status, headers (a redirect's
// Location), a body (malformed, or padded with spaces to an exact size), a
// delay before the answer, a dropped connection, or a body that breaks off. A fault with none of
// status, body or body_size keeps the normal answer and only delays or drops
// it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "exchange.h"

namespace pellora::emulator {

struct Fault {
  std::optional<int> status;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::size_t> body_size;  // pads (or cuts) the body to exactly this many bytes
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::optional<std::size_t> cut_body_at;  // the body breaks off after this many bytes
  std::chrono::milliseconds stall{0};      // ... and the connection stays silent this long first
  int times = 0;                           // how many requests it applies to; 0: until cleared
};

class Faults {
 public:
  // Reads {"path": ..., "status": ..., "headers": {...}, "body": ...,
  // "body_size": ..., "delay_ms": ..., "drop": ..., "cut_body_at": ...,
  // "stall_ms": ..., "times": ...}.
  Result<> Add(const json::Value& order);
  void Clear() { by_path_.clear(); }
  // The fault for `path`, counting one use; nullopt when none applies.
  std::optional<Fault> Take(const std::string& path);

 private:
  std::map<std::string, Fault> by_path_;
};

// The answer a fault turns `normal` into.
Reply Apply(const Fault& fault, Reply normal);

}  // namespace pellora::emulator
