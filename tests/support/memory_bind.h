#pragma once

// An in-memory UDP network for AmneziaWG devices. Each bind made on it has
// an address; once opened it has a port, and a datagram sent to its address
// and port is queued for it and picked up by its next Receive, after the
// sender has returned, as with a socket. A datagram to nobody, one the
// receiver has no room for, or one the test's filter refuses is lost.
// Everything runs on one executor; the network must outlive its binds.

#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "awg/bind.h"

namespace pellora::testing {

class MemoryBind;

class MemoryNetwork {
 public:
  // Sees every datagram sent on the network; false loses it.
  using Filter = std::function<bool(const awg::Endpoint& from, const awg::Endpoint& to, std::span<const uint8_t>)>;
  Filter filter;

  std::unique_ptr<awg::Bind> NewBind(asio::any_io_executor executor, const asio::ip::address& address);

 private:
  friend class MemoryBind;
  std::map<awg::Endpoint, MemoryBind*> open_;
  uint16_t next_free_port_ = 40000;
};

class MemoryBind final : public awg::Bind {
 public:
  // Datagrams waiting for Receive, like a socket's receive buffer.
  static constexpr std::size_t kQueueLimit = 256;

  MemoryBind(MemoryNetwork& network, asio::any_io_executor executor, const asio::ip::address& address);
  ~MemoryBind() override;

  Result<uint16_t> Open(uint16_t port, uint32_t mark) override;
  void Close() override;
  bool Send(const awg::Endpoint& to, std::span<const uint8_t> datagram) override;
  asio::awaitable<std::size_t> Receive(std::span<uint8_t> buffer, awg::Endpoint& from, error_code& ec) override;

 private:
  void Deliver(const awg::Endpoint& from, std::span<const uint8_t> datagram);
  void Unregister();

  MemoryNetwork& network_;
  asio::ip::address address_;
  std::optional<awg::Endpoint> local_;
  std::deque<std::pair<awg::Endpoint, std::vector<uint8_t>>> queue_;
  asio::steady_timer wake_;
  uint64_t generation_ = 0;  // moves on every Open and Close
};

}  // namespace pellora::testing
