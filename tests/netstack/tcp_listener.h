#pragma once

// A TCP listener on a stack, for tests: the far end that our dials reach.
// Accepted connections are the stack's own TcpStream. Used on the stack's
// executor; must not outlive the stack.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <deque>
#include <memory>

#include "netstack/stack.h"
#include "netstack/tcp_stream.h"
#include "netstack/wakeup.h"

struct tcp_pcb;

namespace pellora::testing {

class TcpListener {
 public:
  TcpListener(netstack::Stack& stack, const asio::ip::address& address, uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The next connection accepted.
  asio::awaitable<std::unique_ptr<netstack::TcpStream>> Accept();

 private:
  static signed char Accepted(void* arg, tcp_pcb* pcb, signed char err);

  std::shared_ptr<netstack::LwipCore> core_;
  tcp_pcb* pcb_;
  std::deque<std::unique_ptr<netstack::TcpStream>> accepted_;
  netstack::Wakeup wakeup_;
};

}  // namespace pellora::testing
