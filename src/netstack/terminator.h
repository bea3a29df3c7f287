#pragma once

// The flows a stack terminates: in this mode the stack is the far end of
// every TCP connection and UDP exchange that arrives from its device,
// whatever the destination, the way a TUN adapter's user-space side must
// be. Each new flow is handed over with its source and its original
// destination; the stack answers as that destination.
//
// - TCP: the stack completes the handshake, then hands over the
//   connection (its stream reads what the client sends, writes back).
// - UDP: the first datagram from a source to a destination opens a flow;
//   its socket receives that datagram first, then the rest of the flow,
//   and sends answers from the destination to the source. A flow lasts
//   until its socket is closed; the next datagram then opens a new one.
//
// Handlers run on the stack's executor, from its queue, never inside
// lwIP. A flow may outlive the stack; its operations then fail.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>

#include "netstack/tcp_stream.h"
#include "netstack/udp_conn.h"

struct tcp_pcb;
struct udp_pcb;
struct pbuf;

namespace pellora::netstack {

class Stack;

struct TcpFlow {
  std::unique_ptr<TcpStream> stream;
  asio::ip::tcp::endpoint source;
  asio::ip::tcp::endpoint destination;
};

struct UdpFlow {
  std::unique_ptr<UdpConn> conn;
  asio::ip::udp::endpoint source;
  asio::ip::udp::endpoint destination;
};

struct FlowHandlers {
  std::function<void(TcpFlow)> tcp;
  std::function<void(UdpFlow)> udp;
};

// The catch-all TCP listener and UDP socket of one stack (Stack::Terminate
// makes it). Used on the stack's executor only.
class Terminator {
 public:
  // Null when lwIP has no memory for the listener or the socket.
  static std::unique_ptr<Terminator> Start(Stack& stack, FlowHandlers handlers);
  // Stops taking new flows; those handed over go on.
  ~Terminator();
  Terminator(const Terminator&) = delete;
  Terminator& operator=(const Terminator&) = delete;

 private:
  struct Callbacks;
  Terminator(Stack& stack, FlowHandlers handlers);

  Stack& stack_;
  // Shared with the handlers' posted calls, which may run after the
  // terminator is gone.
  std::shared_ptr<const FlowHandlers> handlers_;
  tcp_pcb* listener_ = nullptr;
  udp_pcb* catch_all_ = nullptr;
};

}  // namespace pellora::netstack
