#include "proxycore/inbound/handshake.h"

namespace pellora::proxycore::inbound {
namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(10);

std::function<void()> Closer(asio::ip::tcp::socket& socket) {
  return [&socket] {
    error_code ignored;
    socket.close(ignored);
  };
}

}  // namespace

Handshake::Handshake(runtime::HandshakeSlots& slots, asio::ip::tcp::socket& socket)
    : deadline_(socket.get_executor(), kHandshakeLimit, Closer(socket)),
      slot_(slots.Admit(socket.get_executor(), Closer(socket))) {}

void Handshake::Done() {
  deadline_.Disarm();
  slot_.Release();
}

}  // namespace pellora::proxycore::inbound
