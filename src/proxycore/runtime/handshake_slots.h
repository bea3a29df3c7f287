#pragma once

// Bounds how many clients may be in their handshake at once. Each holds a
// buffer for its request head (up to 64 KiB), so thousands of clients that
// never finish one would otherwise hold hundreds of megabytes. When every
// slot is taken, the client that has waited longest is dropped to make
// room: a live client finishes its handshake within milliseconds, so it is
// not the one dropped, and new clients are never kept waiting. When a burst
// of handshakes has ended, the memory their buffers took is handed back to
// the system. Safe to use from every relay thread.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace pellora::proxycore::runtime {

namespace asio = boost::asio;

class HandshakeSlots {
  struct Ticket;

 public:
  // Held for the length of one handshake; releases its slot when it goes.
  class Slot {
   public:
    Slot(HandshakeSlots& owner, std::shared_ptr<Ticket> ticket) : owner_(&owner), ticket_(std::move(ticket)) {}
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() { Release(); }
    void Release();

   private:
    HandshakeSlots* owner_;
    std::shared_ptr<Ticket> ticket_;
  };

  explicit HandshakeSlots(std::size_t capacity) : capacity_(capacity) {}
  HandshakeSlots(const HandshakeSlots&) = delete;
  HandshakeSlots& operator=(const HandshakeSlots&) = delete;

  // A slot for a client whose handshake runs on `executor`. If it is
  // dropped to make room, `drop` runs there (while its Slot still exists).
  Slot Admit(asio::any_io_executor executor, std::function<void()> drop);
  std::size_t in_use() const;

 private:
  struct Ticket {
    asio::any_io_executor executor;
    std::function<void()> drop;
    std::list<std::shared_ptr<Ticket>>::iterator place;
    bool listed = false;
  };
  void Release(Ticket& ticket);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Ticket>> admitted_;  // oldest first
  std::size_t burst_ = 0;                        // most in use since the list was last empty
};

}  // namespace pellora::proxycore::runtime
