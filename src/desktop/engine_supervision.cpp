// The processes of one connection: launching the core with its output
// captured, the counters and the output, and the one clean-up of
// everything a connection holds.

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/bounded_read.h"
#include "desktop/engine.h"
#include "desktop/proxy_recovery.h"
#include "desktop/tun_routes.h"

namespace pellora::desktop {
namespace {

using namespace std::chrono_literals;

// How long a killed child may take to end before the stop reports it.
constexpr auto kChildEndLimit = 5s;

// Copies the core's output into the capture until the core's side closes.
// Detached: it holds its own references, so nothing waits for it.
void CaptureOutput(std::shared_ptr<TailWriter> capture, winhost::PipeEnd output) {
  std::thread([capture = std::move(capture), output = std::move(output)]() mutable {
    char chunk[16384];
    while (true) {
      auto n = output.Read(chunk);
      if (!n || *n == 0) return;
      capture->Write({chunk, *n});
    }
  }).detach();
}

}  // namespace

void Engine::discard(uint32_t pid) {
  (void)winhost::KillChild(pid);
  (void)winhost::WaitChildFor(pid, kChildEndLimit);
}

void Engine::rotateCoreLogLocked() {
  std::error_code ignored;
  std::filesystem::remove(setup_.Dir / kCorePrevLog, ignored);
  std::filesystem::rename(setup_.Dir / kCoreLastLog, setup_.Dir / kCorePrevLog, ignored);
  const auto last = setup_.Dir / kCoreLastLog;
  std::FILE* file = std::fopen(last.c_str(), "wb");
  if (file == nullptr) return;  // the core's output is then discarded
  std::filesystem::permissions(last, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  coreOut_ = std::make_shared<TailWriter>(file, kTunReadyMarker);
}

Result<uint32_t> Engine::spawn(const winhost::ProgramFile& program, const std::vector<std::string>& args) {
  auto child = winhost::Launch({.Path = program.path().string(),
                                .Program = program.handle(),
                                .Args = args,
                                .Dir = runtimeDir_.string(),
                                .PipeStdout = coreOut_ != nullptr,
                                .StderrToStdout = true});
  if (!child) return Fail("core launch failed");
  if (auto attached = job_->Attach(child->Pid); !attached) {
    discard(child->Pid);
    return Fail("core process isolation failed");
  }
  children_.push_back(child->Pid);
  if (coreOut_) CaptureOutput(coreOut_, std::move(child->Stdout));
  return child->Pid;
}

Result<> Engine::stopLocked() {
  std::optional<Error> failure;
  if (proxyOwned_) {
    if (auto restored = winhost::RestoreProxy(previous_, applied_); restored) {
      std::error_code ignored;
      std::filesystem::remove(setup_.Dir / kProxyRecoveryFile, ignored);
      proxyOwned_ = false;
    } else {
      failure = restored.error();
    }
  }
  stdin_.Close();
  if (job_) {
    auto closed = job_->Close();
    job_.reset();
    // A job that could not end its processes: end them one by one, and
    // report it, since they may still run.
    if (!closed) {
      for (uint32_t pid : children_) (void)winhost::KillChild(pid);
      if (!failure) failure = closed.error();
    }
  }
  for (uint32_t pid : children_) {
    auto ended = winhost::WaitChildFor(pid, kChildEndLimit);
    if (!ended && ended.error().code() == std::errc::timed_out && !failure) failure = Error(kCoreProcessesLinger);
  }
  // A TUN core's routing outlives it when it was killed.
  if (auto removed = RemoveLeftoverTunRoutes(setup_.Dir, setup_.Root, setup_.CoreSHA256); !removed && !failure) {
    failure = removed.error();
  }
  if (coreOut_) coreOut_->CloseFile();
  coreOut_.reset();
  children_.clear();
  corePid_ = 0;
  controller_.reset();
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
    runtimeDir_.clear();
  }
  if (failure) return Fail(*failure);
  return {};
}

Result<> Engine::Stop(const Context&) {
  std::lock_guard lock(mu_);
  return stopLocked();
}

Result<platform::Traffic> Engine::Traffic(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!controller_) return Fail(kCoreStopped);
  return controller_->Traffic(ctx);
}

std::string Engine::CoreLog() {
  std::shared_ptr<TailWriter> live;
  {
    std::lock_guard lock(mu_);
    live = coreOut_;
  }
  std::string text;
  if (live) {
    text = live->tail();
  } else {
    // The result's last 6,000 bytes come from the files' last 6,000 at most.
    const std::string prev = ReadFileTail(setup_.Dir / kCorePrevLog, kCoreLogLimit);
    text = ReadFileTail(setup_.Dir / kCoreLastLog, kCoreLogLimit);
    if (!prev.empty()) text = "--- prev ---\n" + prev + "\n--- last ---\n" + text;
  }
  return text.size() > kCoreLogLimit ? text.substr(text.size() - kCoreLogLimit) : text;
}

}  // namespace pellora::desktop
