#include "awg/udp_bind.h"

#include <boost/asio/ip/v6_only.hpp>

#include "net/capture.h"
#include "net/socket_mark.h"

namespace pellora::awg {
namespace {

using asio::ip::udp;

// Room for the bursts a peer sends while the loop is busy elsewhere (and
// for ours): without it a burst overflows the default buffer and TCP inside
// the tunnel takes the losses. The plain size is capped by the system
// (net.core.[rw]mem_max on Linux); where the process may, it forces more.
void GrowBuffers(udp::socket& socket) {
  constexpr int kBufferBytes = 4 << 20;
  error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kBufferBytes), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kBufferBytes), ignored);
#ifdef SO_RCVBUFFORCE
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
#endif
}

// A socket bound to `port`: dual-stack IPv6 first, IPv4 when IPv6 is off.
Result<udp::socket> OpenSocket(const asio::any_io_executor& executor, uint16_t port) {
  udp::socket socket(executor);
  error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.set_option(asio::ip::v6_only(false), ec);
  if (!ec) socket.bind(udp::endpoint(udp::v6(), port), ec);
  if (ec) {
    error_code ignored;
    socket.close(ignored);
    ec.clear();
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(udp::v4(), port), ec);
  }
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return Fail(Error::System(ec));
  GrowBuffers(socket);
  return socket;
}

Endpoint Unmapped(const Endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return Endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()), endpoint.port());
  }
  return endpoint;
}

}  // namespace

UdpBind::UdpBind(asio::any_io_executor executor) : executor_(executor), socket_(executor) {}

Result<uint16_t> UdpBind::Open(uint16_t port, uint32_t mark) {
  error_code ec;
  if (socket_.is_open() && (port == 0 || socket_.local_endpoint(ec).port() == port)) {
    if (auto marked = net::SetSocketMark(socket_, mark); !marked) return Fail(marked.error());
    return socket_.local_endpoint(ec).port();
  }
  auto fresh = OpenSocket(executor_, port);
  if (!fresh) return Fail(fresh.error());
  if (mark != 0) {
    if (auto marked = net::SetSocketMark(*fresh, mark); !marked) return Fail(marked.error());
  }
  Close();
  socket_ = std::move(*fresh);
  v6_ = socket_.local_endpoint(ec).protocol() == udp::v6();
  return socket_.local_endpoint(ec).port();
}

void UdpBind::Close() {
  error_code ignored;
  socket_.close(ignored);
}

bool UdpBind::Send(const Endpoint& to, std::span<const uint8_t> datagram) {
  Endpoint target = to;
  if (v6_ && to.address().is_v4()) {
    target = Endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, to.address().to_v4()), to.port());
  }
  error_code ec;
  socket_.send_to(asio::buffer(datagram.data(), datagram.size()), target, 0, ec);
  return !ec;
}

asio::awaitable<std::size_t> UdpBind::Receive(std::span<uint8_t> buffer, Endpoint& from, error_code& ec) {
  std::size_t size =
      co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from, net::Capture(ec));
  if (!ec) from = Unmapped(from);
  co_return size;
}

}  // namespace pellora::awg
