#pragma once

// The capture of the proxy core's output: everything goes to core-last.log
// (at most 512 KiB per start; the rest is dropped from the file) and to a
// memory tail of the newest 64 KiB. Write always takes everything and never
// fails, so the capture never holds the core back.
//
// A watched marker (the TUN adapter's ready line) is remembered once it has
// gone past, also when chatty output later scrolls it out of the tail.
//
// Thread-safe: mu_ guards every field; a Write is never split by another.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"

namespace pellora::desktop {

class TailWriter {
 public:
  static constexpr int64_t kFileLimit = 524288;
  static constexpr std::size_t kTailLimit = 65536;

  // `file` (may be null) is owned from now on; `marker` may be empty.
  TailWriter(std::FILE* file, std::string marker);
  ~TailWriter();
  TailWriter(const TailWriter&) = delete;
  TailWriter& operator=(const TailWriter&) = delete;

  // Takes all of `bytes`; returns their count.
  std::size_t Write(std::string_view bytes);
  // A copy of the memory tail.
  std::string tail() const;
  // Whether the marker has gone past since the writer was made, waiting up
  // to `limit` for it; false when it has not come, or `ctx` ended first.
  bool WaitForMarker(const Context& ctx, std::chrono::milliseconds limit) const;
  // Closes the file; later writes reach only the memory tail.
  void CloseFile();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any written_;
  std::string buf_;
  std::FILE* f_;
  int64_t out_ = 0;
  const std::string marker_;
  bool markerSeen_ = false;
};

}  // namespace pellora::desktop
