#include "proxycore/outbound/socks5/socks5_outbound.h"

#include "net/buffered_stream.h"
#include "net/deadline.h"
#include "net/dial.h"
#include "net/ip_literal.h"
#include "proxycore/outbound/socks5/socks5_client.h"
#include "proxycore/outbound/socks5/socks5_packet_conn.h"
#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

namespace {

class Socks5Outbound final : public ProxyOutbound {
 public:
  Socks5Outbound(const ProxyEntry& entry, transport::TransportDialer dialer, const OutboundDeps& deps,
                 Socks5Credentials auth)
      : ProxyOutbound(entry, "Socks5", entry.udp, std::move(dialer), deps), auth_(std::move(auth)) {}

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    net::BufferedReader reader;
    auto stream = co_await Handshake(wire::kSocks5Connect, target, reader, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<net::BufferedStream>(std::move(stream), std::move(reader));
  }

 protected:
  asio::awaitable<std::unique_ptr<net::PacketConn>> OpenUdp(error_code& ec) override {
    net::BufferedReader reader;
    net::Target bound;
    // A named target: GCC 12 destroys temporaries in co_await expressions twice.
    const net::Target any{"0.0.0.0", 0};
    auto control = co_await Handshake(wire::kSocks5UdpAssociate, any, reader, ec, &bound);
    if (ec) co_return nullptr;
    // A relay bound to the unspecified address is on the server's own host.
    auto address = net::ParseIpLiteral(bound.host);
    if (!address || address->is_unspecified()) {
      auto addresses = co_await net::ResolveServer(deps().resolve_server, dialer().server(), ec);
      if (ec) co_return nullptr;
      address = addresses.front();
    }
    auto executor = co_await asio::this_coro::executor;
    auto socket = net::ConnectUdpSocket(executor, {*address, bound.port}, ec);
    if (ec) co_return nullptr;
    co_return MakeSocks5PacketConn(std::move(control), std::move(socket));
  }

 private:
  asio::awaitable<std::unique_ptr<net::Stream>> Handshake(uint8_t command, const net::Target& target,
                                                          net::BufferedReader& reader, error_code& ec,
                                                          net::Target* bound = nullptr) {
    auto stream = co_await DialServer(ec);
    if (ec) co_return nullptr;
    net::Stream& raw = *stream;
    auto executor = co_await asio::this_coro::executor;
    net::Deadline deadline(executor, net::kHandshakeTimeout, [&raw] { raw.Close(); });
    net::Target reply = co_await RunSocks5Handshake(raw, reader, auth_, command, target, ec);
    deadline.Disarm();
    if (deadline.expired()) ec = asio::error::timed_out;
    if (ec) {
      stream->Close();
      co_return nullptr;
    }
    if (bound) *bound = reply;
    co_return stream;
  }

  Socks5Credentials auth_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeSocks5Outbound(const json::Value& proxy, const ProxyEntry& entry,
                                                     transport::TransportDialer dialer, const OutboundDeps& deps) {
  if (dialer.options().network != transport::Network::kTcp) return Fail("socks5 runs over tcp or tls only");
  Socks5Credentials auth{StringMember(proxy, "username"), StringMember(proxy, "password")};
  if (!auth.user.empty() && !wire::BuildSocks5PasswordRequest(auth.user, auth.password)) {
    return Fail("socks5 username or password is malformed");
  }
  return std::make_unique<Socks5Outbound>(entry, std::move(dialer), deps, std::move(auth));
}

}  // namespace pellora::proxycore::outbound
