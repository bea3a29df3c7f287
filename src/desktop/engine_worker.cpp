// The AmneziaWG branch of Start: the profile is checked and its endpoint
// resolved, the AWG worker starts inside the job with its record on standard
// input, and the start goes on once the worker's first line says it is
// ready. The input stays open while connected: closing it asks the worker to
// stop.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/records.h"
#include "base/token.h"
#include "cores/awg_profile.h"
#include "desktop/awg_worker_record.h"
#include "desktop/engine.h"

namespace pellora::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto kWorkerReadyWait = 10s;

// The reader's one answer. Set once; the reader never waits for anyone.
struct ReadyAnswer {
  std::mutex mu;
  std::condition_variable_any set;
  std::optional<bool> ready;
};

// Reads the worker's first line (at most 256 bytes) and hands over whether
// it is the ready line. Nothing more is ever read from the worker.
void ReadFirstLine(std::shared_ptr<ReadyAnswer> answer, winhost::PipeEnd output) {
  std::thread([answer = std::move(answer), output = std::move(output)]() mutable {
    std::string line;
    char chunk[kWorkerReadyLimit];
    while (line.size() < kWorkerReadyLimit && line.find('\n') == std::string::npos) {
      auto n = output.Read({chunk, kWorkerReadyLimit - line.size()});
      if (!n || *n == 0) break;
      line.append(chunk, *n);
    }
    std::lock_guard lock(answer->mu);
    answer->ready = IsWorkerReady(line);
    answer->set.notify_all();
  }).detach();
}

}  // namespace

Result<> Engine::startWorkerLocked(const Context& ctx, const platform::Pick& pick, cores::RuntimeOptions& options) {
  backend::FreeProfile profile;
  if (!json::Decode(pick.Config, profile)) return Fail("AWG profile invalid");
  auto normal =
      cores::NormalizeAWG(profile.UAPI, profile.Address, profile.DNS.value_or(std::vector<std::string>{}), profile.MTU);
  if (!normal) return Fail("AWG profile rejected");
  auto resolved = ResolveUapiEndpoint(ctx, normal->uapi, cores::ResolveIPv4);
  if (!resolved) return Fail(resolved.error());
  options.BridgeEndpoint = resolved->endpoint;
  auto port = freePort({options.MixedPort, options.ControllerPort});
  if (!port) return Fail(port.error());
  options.BridgePort = *port;
  options.BridgePassword = Token();

  auto worker = winhost::Launch({.Path = (setup_.Root / kWorkerFile).string(),
                                 .Dir = runtimeDir_.string(),
                                 .PipeStdin = true,
                                 .PipeStdout = true});
  if (!worker) return Fail("AWG worker launch failed");
  if (auto attached = job_->Attach(worker->Pid); !attached) {
    discard(worker->Pid);
    return Fail("AWG worker isolation failed");
  }
  children_.push_back(worker->Pid);
  stdin_ = std::move(worker->Stdin);
  const WorkerRecord record{normal->address,        profile.DNS,        profile.MTU,
                            options.BridgePassword, options.BridgePort, resolved->uapi};
  if (!stdin_.WriteAll(WorkerRecordLine(record))) return Fail("AWG worker pipe failed");
  return awaitWorkerReady(ctx, std::move(worker->Stdout));
}

Result<> Engine::awaitWorkerReady(const Context& ctx, winhost::PipeEnd output) {
  auto answer = std::make_shared<ReadyAnswer>();
  ReadFirstLine(answer, std::move(output));
  std::unique_lock lock(answer->mu);
  if (!ctx.WithTimeout(kWorkerReadyWait).Wait(lock, answer->set, [&] { return answer->ready.has_value(); })) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    return Fail("AWG worker timeout");
  }
  return *answer->ready ? Result<>{} : Fail("AWG worker not ready");
}

}  // namespace pellora::desktop
