#pragma once

// A PacketConn for protocols whose UDP connection carries datagrams of one
// destination only (VLESS, VMess): the first datagram to a destination opens
// a flow to it, later ones reuse it, and the replies of every flow are
// queued for ReceiveFrom with their flow's destination as source.

#include <functional>
#include <memory>
#include <string>

#include "net/stream.h"

namespace pellora::proxycore::outbound {

// One destination's datagrams over one proxy connection.
class DatagramFlow {
 public:
  virtual ~DatagramFlow() = default;
  virtual asio::awaitable<void> Send(std::string_view payload, error_code& ec) = 0;
  // One whole datagram.
  virtual asio::awaitable<std::string> Receive(error_code& ec) = 0;
  virtual void Close() = 0;
};

using FlowOpener = std::function<asio::awaitable<std::unique_ptr<DatagramFlow>>(const net::Target& to, error_code& ec)>;

std::unique_ptr<net::PacketConn> MakeFlowPacketConn(asio::any_io_executor executor, FlowOpener open);

}  // namespace pellora::proxycore::outbound
