#pragma once

// The UDP seam of the device: where encrypted datagrams leave and arrive.
// The real one is an Asio UDP socket (udp_bind.h); tests use an in-memory
// network. As with UDP, datagrams may be lost or reordered: Send never waits,
// and a datagram the socket cannot take at once is dropped.
//
// Used from the device's thread only.

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "net/asio.h"

namespace pellora::awg {

using Endpoint = asio::ip::udp::endpoint;

class Bind {
 public:
  virtual ~Bind() = default;

  // Opens the socket on `port` (0: any free port) with the firewall mark
  // `mark` (0: none) and returns the port. An open socket is replaced only
  // when the new one opened, and a pending Receive then ends with
  // operation_aborted; when `port` is 0 or the open socket's port, the socket
  // stays and only the mark changes.
  virtual Result<uint16_t> Open(uint16_t port, uint32_t mark) = 0;
  // Closes the socket; a pending Receive ends with an error. Idempotent.
  virtual void Close() = 0;
  // False when the datagram was dropped (no socket, buffer full, no route).
  virtual bool Send(const Endpoint& to, std::span<const uint8_t> datagram) = 0;
  // One datagram into `buffer` and its sender; `ec` is set when the socket
  // was closed or replaced meanwhile.
  virtual asio::awaitable<std::size_t> Receive(std::span<uint8_t> buffer, Endpoint& from, error_code& ec) = 0;
};

}  // namespace pellora::awg
