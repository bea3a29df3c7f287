#include "desktop/tail_writer.h"

#include <algorithm>
#include <utility>

namespace pellora::desktop {

TailWriter::TailWriter(std::FILE* file, std::string marker) : f_(file), marker_(std::move(marker)) {}

TailWriter::~TailWriter() { CloseFile(); }

std::size_t TailWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (f_ != nullptr && out_ < kFileLimit) {
    const auto room = static_cast<std::size_t>(kFileLimit - out_);
    std::fwrite(bytes.data(), 1, std::min(room, bytes.size()), f_);
    std::fflush(f_);
  }
  out_ += static_cast<int64_t>(bytes.size());
  // The marker may straddle two writes: search from just before the old end.
  const std::size_t from = buf_.size() - std::min(buf_.size(), marker_.empty() ? 0 : marker_.size() - 1);
  buf_.append(bytes);
  if (!marker_.empty() && !markerSeen_ && buf_.find(marker_, from) != std::string::npos) markerSeen_ = true;
  if (buf_.size() > kTailLimit) buf_.erase(0, buf_.size() - kTailLimit);
  written_.notify_all();
  return bytes.size();
}

std::string TailWriter::tail() const {
  std::lock_guard lock(mu_);
  return buf_;
}

bool TailWriter::WaitForMarker(const Context& ctx, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return ctx.WithTimeout(limit).Wait(lock, written_, [&] { return markerSeen_; });
}

void TailWriter::CloseFile() {
  std::lock_guard lock(mu_);
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
}

}  // namespace pellora::desktop
