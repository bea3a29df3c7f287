#include "proxycore/outbound/socks5/socks5_packet_conn.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

namespace {

constexpr std::size_t kMaxDatagram = 65535;

class Socks5PacketConn final : public net::PacketConn {
 public:
  Socks5PacketConn(std::unique_ptr<net::Stream> control, asio::ip::udp::socket relay)
      : control_(std::move(control)), relay_(std::move(relay)), buffer_(kMaxDatagram, '\0') {}

  asio::awaitable<void> SendTo(asio::const_buffer payload, const net::Target& to, error_code& ec) override {
    auto packet =
        wire::BuildSocks5Datagram(to, std::string_view(static_cast<const char*>(payload.data()), payload.size()));
    if (!packet) {
      ec = asio::error::invalid_argument;
      co_return;
    }
    co_await relay_.async_send(asio::buffer(*packet), asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, net::Target& from, error_code& ec) override {
    for (;;) {
      std::size_t n =
          co_await relay_.async_receive(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return 0;
      auto datagram = wire::ParseSocks5Datagram(std::string_view(buffer_.data(), n));
      if (!datagram) continue;  // fragments and garbage are dropped
      from = datagram->address;
      std::size_t size = std::min(buffer.size(), datagram->payload.size());
      std::memcpy(buffer.data(), datagram->payload.data(), size);
      co_return size;
    }
  }

  void Close() override {
    error_code ignored;
    relay_.close(ignored);
    control_->Close();
  }

 private:
  std::unique_ptr<net::Stream> control_;
  asio::ip::udp::socket relay_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<net::PacketConn> MakeSocks5PacketConn(std::unique_ptr<net::Stream> control,
                                                      asio::ip::udp::socket relay) {
  return std::make_unique<Socks5PacketConn>(std::move(control), std::move(relay));
}

}  // namespace pellora::proxycore::outbound
