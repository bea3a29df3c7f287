#pragma once

// The real Bind: one Asio UDP socket, dual-stack IPv6 where the system has
// IPv6 (IPv4 peers then appear as IPv4 endpoints on both sides of the seam),
// IPv4 otherwise. Sends are non-blocking: a full socket buffer drops the
// datagram, as a congested network would.

#include "awg/bind.h"

namespace pellora::awg {

class UdpBind final : public Bind {
 public:
  explicit UdpBind(asio::any_io_executor executor);

  Result<uint16_t> Open(uint16_t port, uint32_t mark) override;
  void Close() override;
  bool Send(const Endpoint& to, std::span<const uint8_t> datagram) override;
  asio::awaitable<std::size_t> Receive(std::span<uint8_t> buffer, Endpoint& from, error_code& ec) override;

 private:
  asio::any_io_executor executor_;
  asio::ip::udp::socket socket_;
  bool v6_ = false;  // IPv4 peers are reached through mapped addresses
};

}  // namespace pellora::awg
