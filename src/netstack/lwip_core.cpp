#include "netstack/lwip_core.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "lwip/init.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/timeouts.h"

namespace pellora::netstack {
namespace {

std::mutex core_mutex;
std::weak_ptr<LwipCore> current_core;  // guarded by core_mutex
std::once_flag lwip_initialised;

}  // namespace

std::shared_ptr<LwipCore> LwipCore::Acquire(const asio::any_io_executor& executor) {
  std::lock_guard lock(core_mutex);
  if (auto core = current_core.lock()) return core->executor() == executor ? core : nullptr;
  std::call_once(lwip_initialised, [] { lwip_init(); });
  std::shared_ptr<LwipCore> core(new LwipCore(executor));
  current_core = core;
  return core;
}

LwipCore::LwipCore(const asio::any_io_executor& executor)
    : executor_(executor), timer_(executor), alive_(std::make_shared<Alive>()) {}

LwipCore::~LwipCore() { alive_->value = false; }

void LwipCore::Touch() {
  const u32_t sleep = sys_timeouts_sleeptime();
  if (sleep == SYS_TIMEOUTS_SLEEPTIME_INFINITE) return;
  const auto due = asio::steady_timer::clock_type::now() + std::chrono::milliseconds(sleep);
  if (armed_ && timer_.expiry() <= due) return;
  Arm(due);
}

void LwipCore::AckLater(tcp_pcb* pcb) {
  received_ = true;
  if ((pcb->flags & TF_ACK_NOW) == 0) return;
  tcp_clear_flags(pcb, TF_ACK_NOW);
  tcp_set_flags(pcb, TF_ACK_DELAY);
}

void LwipCore::AcknowledgeReceived() {
  if (!std::exchange(received_, false)) return;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if ((pcb->flags & TF_ACK_DELAY) == 0) continue;
    tcp_ack_now(pcb);
    tcp_output(pcb);
  }
  Touch();
}

void LwipCore::Arm(asio::steady_timer::time_point due) {
  armed_ = true;
  // Moving the expiry cancels the wait that was pending, whose handler
  // then sees operation_aborted; one wait stays pending.
  timer_.expires_at(due);
  timer_.async_wait([this, alive = alive_](error_code ec) {
    if (!alive->value || ec) return;
    armed_ = false;
    sys_check_timeouts();
    Touch();
  });
}

}  // namespace pellora::netstack
