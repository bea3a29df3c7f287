#pragma once

// The owner of lwIP in this process. lwIP keeps one global state (its
// interfaces, connections and timers), so every stack of a process shares
// one core, on one executor whose handlers run one at a time on one thread;
// every lwIP call happens there. The core initialises lwIP the first time
// it is needed and drives lwIP's timers with an Asio timer while anything
// (a stack, a connection) holds it.
//
// Thread model: Acquire may be called from any thread; everything else on
// the core's executor, or while no thread runs that executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "net/asio.h"

struct tcp_pcb;

namespace pellora::netstack {

class LwipCore {
 public:
  // The process's core on `executor`: the one that exists, or a new one;
  // null while a core on another executor lives.
  static std::shared_ptr<LwipCore> Acquire(const asio::any_io_executor& executor);

  ~LwipCore();
  LwipCore(const LwipCore&) = delete;
  LwipCore& operator=(const LwipCore&) = delete;

  // To be called after each call into lwIP that may have set a timer (an
  // input packet, a connect, a write): wakes lwIP in time for it.
  void Touch();

  const asio::any_io_executor& executor() const { return executor_; }

  // While some stack holds them (StackConfig::acknowledge_per_burst),
  // lwIP's acknowledgements of received data wait for AcknowledgeReceived
  // instead of going out for every second segment. lwIP's state is global,
  // so this holds for every connection of the process.
  void HoldAcks(bool hold) { ack_holders_ += hold ? 1 : -1; }
  bool acks_held() const { return ack_holders_ > 0; }
  // While acknowledgements are held, from the receive callback of `pcb`:
  // an acknowledgement lwIP asks for at once waits, as a delayed one.
  void AckLater(struct tcp_pcb* pcb);
  // Sends each connection's acknowledgement that waits, if anything was
  // received since the last call.
  void AcknowledgeReceived();

 private:
  explicit LwipCore(const asio::any_io_executor& executor);
  void Arm(asio::steady_timer::time_point due);

  struct Alive {
    bool value = true;
  };
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  bool armed_ = false;
  int ack_holders_ = 0;
  bool received_ = false;         // an AckLater since the last AcknowledgeReceived
  std::shared_ptr<Alive> alive_;  // false once the core is gone, for a timer handler already queued
};

}  // namespace pellora::netstack
