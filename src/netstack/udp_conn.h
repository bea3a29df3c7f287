#pragma once

// A net::DatagramConn over an lwIP UDP socket connected to one peer: only
// that peer's datagrams are received. The socket is either dialled (from
// the stack's own address) or the far end of a flow the stack terminates
// (terminator.h), which answers from the flow's original destination. Datagrams wait here until read, at
// most kMaxQueued of them and kMaxQueuedBytes in all; more are dropped, as
// a socket's full receive buffer drops them. A datagram longer than the
// reader's buffer is cut. Close makes pending and later operations fail
// with operation_aborted.
//
// Used on the stack's executor only (stack.h); one sender and one receiver
// at a time.

#include <boost/asio/ip/udp.hpp>
#include <deque>
#include <memory>

#include "net/stream.h"
#include "netstack/lwip_core.h"
#include "netstack/wakeup.h"

struct udp_pcb;
struct pbuf;

namespace pellora::netstack {

class Stack;

class UdpConn final : public net::DatagramConn {
 public:
  static constexpr std::size_t kMaxQueued = 256;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

  // A socket on `stack` connected to `to`, or null with `ec` set
  // (network_unreachable when the stack has no address of its family).
  static std::unique_ptr<UdpConn> Open(Stack& stack, const asio::ip::udp::endpoint& to, error_code& ec);
  // The socket of a terminated flow: bound to `local` (any address, shared
  // with other flows), connected to `remote`, with `first` (owned from
  // now on, also on failure) as its first datagram.
  static std::unique_ptr<UdpConn> Accept(Stack& stack, const asio::ip::udp::endpoint& local,
                                         const asio::ip::udp::endpoint& remote, pbuf* first, error_code& ec);

  ~UdpConn() override;
  UdpConn(const UdpConn&) = delete;
  UdpConn& operator=(const UdpConn&) = delete;

  asio::awaitable<void> Send(asio::const_buffer payload, error_code& ec) override;
  asio::awaitable<std::size_t> Receive(asio::mutable_buffer buffer, error_code& ec) override;
  void Close() override;

 private:
  struct Callbacks;
  UdpConn(std::shared_ptr<LwipCore> core, udp_pcb* pcb);

  std::shared_ptr<LwipCore> core_;
  udp_pcb* pcb_;                // null once closed
  std::deque<pbuf*> received_;  // owned here
  std::size_t received_bytes_ = 0;
  Wakeup readable_;
};

}  // namespace pellora::netstack
