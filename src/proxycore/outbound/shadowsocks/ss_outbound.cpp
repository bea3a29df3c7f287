#include "proxycore/outbound/shadowsocks/ss_outbound.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "base/token.h"
#include "net/dial.h"
#include "proxycore/outbound/shadowsocks/ss_stream.h"
#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

namespace {

constexpr std::size_t kMaxDatagram = 65535;

class ShadowsocksPacketConn final : public net::PacketConn {
 public:
  ShadowsocksPacketConn(asio::ip::udp::socket socket, crypto::AeadKind kind, std::string master_key)
      : socket_(std::move(socket)), kind_(kind), master_key_(std::move(master_key)), buffer_(kMaxDatagram, '\0') {}

  asio::awaitable<void> SendTo(asio::const_buffer payload, const net::Target& to, error_code& ec) override {
    auto packet = shadowsocks::SealPacket(kind_, master_key_, RandomBytes(crypto::AeadKeySize(kind_)), to,
                                          std::string_view(static_cast<const char*>(payload.data()), payload.size()));
    if (!packet) {
      ec = asio::error::invalid_argument;
      co_return;
    }
    co_await socket_.async_send(asio::buffer(*packet), asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, net::Target& from, error_code& ec) override {
    for (;;) {
      std::size_t n =
          co_await socket_.async_receive(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return 0;
      auto opened = shadowsocks::OpenPacket(kind_, master_key_, std::string_view(buffer_.data(), n));
      if (!opened) continue;  // forged or foreign datagrams are dropped
      from = opened->from;
      std::size_t size = std::min(buffer.size(), opened->payload.size());
      std::memcpy(buffer.data(), opened->payload.data(), size);
      co_return size;
    }
  }

  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::udp::socket socket_;
  crypto::AeadKind kind_;
  std::string master_key_;
  std::string buffer_;
};

class ShadowsocksOutbound final : public ProxyOutbound {
 public:
  ShadowsocksOutbound(const ProxyEntry& entry, transport::TransportDialer dialer, const OutboundDeps& deps,
                      crypto::AeadKind kind, std::string master_key)
      : ProxyOutbound(entry, "Shadowsocks", entry.udp, std::move(dialer), deps),
        kind_(kind),
        master_key_(std::move(master_key)) {}

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    std::string address;
    if (!wire::AppendSocksAddress(target, address)) {
      ec = asio::error::invalid_argument;
      co_return nullptr;
    }
    auto inner = co_await DialServer(ec);
    if (ec) co_return nullptr;
    auto stream = MakeShadowsocksStream(std::move(inner), kind_, master_key_);
    co_await stream->WriteAll(asio::buffer(address), ec);
    if (ec) co_return nullptr;
    co_return stream;
  }

 protected:
  asio::awaitable<std::unique_ptr<net::PacketConn>> OpenUdp(error_code& ec) override {
    auto socket = co_await net::DialUdpSocket(deps().resolve_server, dialer().server(), dialer().port(), ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<ShadowsocksPacketConn>(std::move(socket), kind_, master_key_);
  }

 private:
  crypto::AeadKind kind_;
  std::string master_key_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeShadowsocksOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                          transport::TransportDialer dialer, const OutboundDeps& deps) {
  if (dialer.options().network != transport::Network::kTcp || dialer.options().tls)
    return Fail("ss runs over plain tcp only");
  if (!StringMember(proxy, "plugin").empty()) return Fail("ss plugins are not supported");
  std::string cipher = StringMember(proxy, "cipher");
  auto kind = shadowsocks::CipherByName(cipher);
  if (!kind) return Fail("ss cipher \"" + cipher + "\" is not supported");
  std::string password = StringMember(proxy, "password");
  if (password.empty()) return Fail("ss password is missing");
  return std::make_unique<ShadowsocksOutbound>(entry, std::move(dialer), deps, *kind,
                                               shadowsocks::MasterKey(*kind, password));
}

}  // namespace pellora::proxycore::outbound
