#include "session/session.h"

#include <chrono>

namespace pellora::session {
namespace {

// A failed start is cleaned up under its own deadline, whatever is left of
// the caller's.
constexpr auto kCleanupTimeout = std::chrono::seconds(5);

bool Usable(const platform::Pick& pick) {
  return pick.Fallback.empty() && (!pick.Slot.empty() || pick.Protocol == platform::kProtocolAmneziaWG);
}

}  // namespace

Session::Session(platform::Backend& backend, platform::Engine& engine, platform::Device device)
    : backend_(backend), engine_(engine), device_(std::move(device)) {}

Result<> Session::Connect(const Context& ctx, const std::string& key, bool require_google) {
  std::lock_guard lock(mu_);
  if (state_ != State::kIdle) return Fail(kNotIdle);
  state_ = State::kConnecting;

  auto pick = backend_.Pick(ctx, key, device_, require_google);
  if (!pick) {
    state_ = State::kIdle;
    return Fail(kSelectionFailed);
  }
  if (!Usable(*pick)) {
    state_ = State::kIdle;
    return Fail(kFallbackUnusable);
  }
  slot_ = pick->Slot;

  auto started = engine_.Start(ctx, *pick);
  if (started) {
    state_ = State::kConnected;
    return {};
  }
  auto cleanup = Context::Background().WithTimeout(kCleanupTimeout);
  if (auto stopped = StopAndReleaseLocked(cleanup, kCleanupRequired); !stopped) return stopped;
  return Fail(kStartFailedPrefix + started.error().text());
}

Result<> Session::Heartbeat(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (state_ != State::kConnected) return Fail(kNotConnected);
  auto traffic = engine_.Traffic(ctx);
  if (!traffic) return Fail(kTrafficUnavailable);
  if (slot_.empty()) return {};
  return backend_.Heartbeat(ctx, slot_, device_, *traffic);
}

Result<> Session::Disconnect(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (state_ == State::kIdle) return {};
  if (state_ == State::kConnected && !slot_.empty()) {
    // The last heartbeat is best effort: its errors do not stop the disconnect.
    if (auto traffic = engine_.Traffic(ctx)) (void)backend_.Heartbeat(ctx, slot_, device_, *traffic);
  }
  state_ = State::kStopping;
  return StopAndReleaseLocked(ctx, kStopNotConfirmed);
}

Result<> Session::StopAndReleaseLocked(const Context& ctx, const char* stop_failed) {
  if (!engine_.Stop(ctx)) {
    state_ = State::kFault;
    return Fail(stop_failed);
  }
  if (!slot_.empty() && !backend_.Release(ctx, slot_)) {
    state_ = State::kFault;
    return Fail(kReleasePending);
  }
  slot_.clear();
  state_ = State::kIdle;
  return {};
}

}  // namespace pellora::session
