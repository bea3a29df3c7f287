#include "awg/tunnel.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>

#include "net/capture.h"

namespace pellora::awg {
namespace {

// Whatever escapes a loop is a fault: it leaves the io_context's run().
void Rethrow(std::exception_ptr escaped) {
  if (escaped) std::rethrow_exception(escaped);
}

}  // namespace

Tunnel::Tunnel(asio::any_io_executor executor, std::unique_ptr<Bind> bind, PacketSink& sink, DeviceOptions options)
    : executor_(executor),
      bind_(std::move(bind)),
      sink_(sink),
      options_(std::move(options)),
      timer_(executor),
      receive_buffer_(std::size_t{1} << 16) {}  // any UDP payload fits

Result<> Tunnel::Up(const std::shared_ptr<Tunnel>& self) {
  if (running_) return {};
  auto port = bind_->Open(config_.listen_port, config_.fwmark);
  if (!port) return Fail(port.error());
  running_ = true;
  ++generation_;
  asio::co_spawn(executor_, ReceiveLoop(self, generation_), Rethrow);
  asio::co_spawn(executor_, TimerLoop(self, generation_), Rethrow);
  for (auto& [key, peer] : peers_) {
    if (peer->config.persistent_keepalive.high > 0) SendKeepalive(*peer);
  }
  return {};
}

void Tunnel::Close() {
  if (!running_) return;
  running_ = false;
  bind_->Close();
  timer_.cancel();
  for (auto& [key, peer] : peers_) {
    ResetSessions(*peer);
    peer->staged.clear();
    peer->timers = PeerTimers{};
  }
}

asio::awaitable<void> Tunnel::ReceiveLoop(std::shared_ptr<Tunnel> self, uint64_t generation) {
  while (self->Running(generation)) {
    Endpoint from;
    error_code ec;
    std::size_t size = co_await self->bind_->Receive(self->receive_buffer_, from, ec);
    if (!self->Running(generation)) break;
    // A replaced socket (new port or mark) ends the wait; the loop goes on
    // with the new one. Other errors of a datagram socket are transient.
    if (ec) continue;
    self->ReceiveDatagram(std::span(self->receive_buffer_).first(size), from);
  }
}

asio::awaitable<void> Tunnel::TimerLoop(std::shared_ptr<Tunnel> self, uint64_t generation) {
  while (self->Running(generation)) {
    std::optional<SteadyTime> earliest;
    for (auto& [key, peer] : self->peers_) {
      auto next = peer->timers.Earliest();
      if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    self->timer_deadline_ = earliest.value_or(SteadyTime::max());
    auto sleep = self->options_.longest_sleep;
    if (earliest) sleep = std::clamp(*earliest - self->Now(), std::chrono::steady_clock::duration::zero(), sleep);
    self->timer_.expires_after(sleep);
    error_code ec;
    co_await self->timer_.async_wait(net::Capture(ec));
    if (!self->Running(generation)) break;
    self->RunExpiredTimers();
  }
}

std::vector<PeerStatus> Tunnel::Peers() const {
  std::vector<PeerStatus> out;
  for (const auto& [key, peer] : peers_) {
    const Keypair* current = peer->keypairs.current();
    const bool can_send = current && Now() - current->created < current->reject_after;
    out.push_back(PeerStatus{key, peer->endpoint, peer->rx_bytes, peer->tx_bytes, peer->sessions, can_send,
                             peer->last_handshake});
  }
  return out;
}

}  // namespace pellora::awg
