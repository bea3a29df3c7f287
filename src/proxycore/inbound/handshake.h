#pragma once

// The bounds of one mixed-port client's handshake: it must end within 10 s,
// and it holds one of the core's handshake slots, which may drop it to make
// room for a newer client. Either way the socket is closed. Done() lifts
// both before the client's connection is dialled and relayed.

#include <boost/asio/ip/tcp.hpp>

#include "net/deadline.h"
#include "proxycore/runtime/handshake_slots.h"

namespace pellora::proxycore::inbound {

class Handshake {
 public:
  Handshake(runtime::HandshakeSlots& slots, asio::ip::tcp::socket& socket);
  void Done();

 private:
  net::Deadline deadline_;
  runtime::HandshakeSlots::Slot slot_;
};

}  // namespace pellora::proxycore::inbound
