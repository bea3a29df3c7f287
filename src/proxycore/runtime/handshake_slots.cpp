#include "proxycore/runtime/handshake_slots.h"

#include <boost/asio/post.hpp>

#include "proxycore/runtime/memory_release.h"

namespace pellora::proxycore::runtime {
namespace {

// A burst this large leaves enough freed memory behind to be worth handing
// back (64 head buffers are up to 4 MiB).
constexpr std::size_t kBurstWorthReleasing = 64;

}  // namespace

HandshakeSlots::Slot HandshakeSlots::Admit(asio::any_io_executor executor, std::function<void()> drop) {
  auto ticket = std::make_shared<Ticket>(Ticket{std::move(executor), std::move(drop), {}, false});
  std::shared_ptr<Ticket> oldest;
  {
    std::lock_guard lock(mutex_);
    if (admitted_.size() >= capacity_ && !admitted_.empty()) {
      oldest = std::move(admitted_.front());
      admitted_.pop_front();
      oldest->listed = false;
    }
    ticket->place = admitted_.insert(admitted_.end(), ticket);
    ticket->listed = true;
    burst_ = std::max(burst_, admitted_.size());
  }
  if (oldest) {
    // The drop runs on the client's own thread, and only while its Slot,
    // and so the socket the drop closes, still exists.
    asio::post(oldest->executor, [weak = std::weak_ptr<Ticket>(oldest)] {
      if (auto alive = weak.lock()) alive->drop();
    });
  }
  return Slot(*this, std::move(ticket));
}

std::size_t HandshakeSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return admitted_.size();
}

void HandshakeSlots::Release(Ticket& ticket) {
  bool burst_over = false;
  {
    std::lock_guard lock(mutex_);
    if (ticket.listed) {
      admitted_.erase(ticket.place);
      ticket.listed = false;
    }
    if (admitted_.empty()) {
      burst_over = burst_ >= kBurstWorthReleasing;
      burst_ = 0;
    }
  }
  if (burst_over) ReleaseFreeMemory();
}

void HandshakeSlots::Slot::Release() {
  if (!ticket_) return;
  owner_->Release(*ticket_);
  ticket_.reset();
}

}  // namespace pellora::proxycore::runtime
