#include "support/memory_bind.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>

#include "net/capture.h"

namespace pellora::testing {

std::unique_ptr<awg::Bind> MemoryNetwork::NewBind(asio::any_io_executor executor, const asio::ip::address& address) {
  return std::make_unique<MemoryBind>(*this, std::move(executor), address);
}

MemoryBind::MemoryBind(MemoryNetwork& network, asio::any_io_executor executor, const asio::ip::address& address)
    : network_(network), address_(address), wake_(executor) {}

MemoryBind::~MemoryBind() { Unregister(); }

void MemoryBind::Unregister() {
  if (local_) network_.open_.erase(*local_);
  local_.reset();
}

Result<uint16_t> MemoryBind::Open(uint16_t port, uint32_t) {
  if (local_ && (port == 0 || local_->port() == port)) return local_->port();
  while (port == 0 && network_.open_.contains(awg::Endpoint(address_, network_.next_free_port_))) {
    ++network_.next_free_port_;
  }
  awg::Endpoint wanted(address_, port == 0 ? network_.next_free_port_++ : port);
  if (network_.open_.contains(wanted)) return Fail(Error::FromErrno(EADDRINUSE));
  Unregister();
  local_ = wanted;
  network_.open_[wanted] = this;
  ++generation_;
  wake_.cancel();
  return wanted.port();
}

void MemoryBind::Close() {
  Unregister();
  queue_.clear();
  ++generation_;
  wake_.cancel();
}

bool MemoryBind::Send(const awg::Endpoint& to, std::span<const uint8_t> datagram) {
  if (!local_) return false;
  if (network_.filter && !network_.filter(*local_, to, datagram)) return true;
  auto receiver = network_.open_.find(to);
  if (receiver != network_.open_.end()) receiver->second->Deliver(*local_, datagram);
  return true;
}

void MemoryBind::Deliver(const awg::Endpoint& from, std::span<const uint8_t> datagram) {
  if (queue_.size() == kQueueLimit) return;
  queue_.emplace_back(from, std::vector<uint8_t>(datagram.begin(), datagram.end()));
  wake_.cancel();
}

asio::awaitable<std::size_t> MemoryBind::Receive(std::span<uint8_t> buffer, awg::Endpoint& from, error_code& ec) {
  const uint64_t generation = generation_;
  while (queue_.empty()) {
    if (!local_) {
      ec = asio::error::bad_descriptor;
      co_return 0;
    }
    wake_.expires_at(asio::steady_timer::time_point::max());
    error_code woken;
    co_await wake_.async_wait(net::Capture(woken));
    if (generation != generation_) {
      ec = asio::error::operation_aborted;
      co_return 0;
    }
  }
  auto [sender, datagram] = std::move(queue_.front());
  queue_.pop_front();
  from = sender;
  const std::size_t size = std::min(buffer.size(), datagram.size());
  std::copy_n(datagram.begin(), size, buffer.begin());
  co_return size;
}

}  // namespace pellora::testing
