// The SOCKS5 side of the mixed port: method negotiation (no
// authentication), CONNECT and UDP ASSOCIATE.

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/capture.h"
#include "net/ip_literal.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/log/log.h"
#include "wire/socks5.h"

namespace pellora::proxycore::inbound {
namespace {

constexpr std::size_t kGreetingLimit = 2 + 255;
constexpr std::size_t kRequestLimit = 4 + 1 + 255 + 2;

net::Target Bound(asio::ip::tcp::socket& socket) {
  error_code ec;
  auto local = socket.local_endpoint(ec);
  return net::Target{ec ? "0.0.0.0" : net::FormatIp(local.address()), ec ? uint16_t{0} : local.port()};
}

// Negotiates the method; leaves in `buffer` what followed the greeting.
asio::awaitable<bool> Greet(asio::ip::tcp::socket& socket, std::string& buffer) {
  std::optional<std::size_t> size;
  while ((size = wire::Socks5GreetingSize(buffer)) && *size == 0) {
    bool more = co_await ReadMore(socket, buffer, kGreetingLimit + kRequestLimit);
    if (!more) co_return false;
  }
  if (!size) co_return false;
  bool no_auth = wire::Socks5GreetingOffers(buffer, wire::kSocks5NoAuth);
  std::string answer = wire::BuildSocks5MethodChoice(no_auth ? wire::kSocks5NoAuth : wire::kSocks5NoAcceptableMethod);
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(answer), net::Capture(ec));
  buffer.erase(0, *size);
  co_return !ec && no_auth;
}

}  // namespace

asio::awaitable<void> ServeSocks5(runtime::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                  Handshake& handshake) {
  bool ok = co_await Greet(socket, buffer);
  if (!ok) {
    log::Debug("mixed: dropped a SOCKS5 client during method negotiation");
    co_return;
  }
  std::optional<std::size_t> size;
  while ((size = wire::Socks5RequestSize(buffer)) && *size == 0) {
    bool more = co_await ReadMore(socket, buffer, kRequestLimit);
    if (!more) co_return;
  }
  auto request = size ? wire::ParseSocks5Request(buffer) : std::nullopt;
  if (!request) {
    std::string reply = wire::BuildSocks5Reply(wire::Socks5Reply::kGeneralFailure, Bound(socket));
    {
      error_code ignored;
      co_await asio::async_write(socket, asio::buffer(reply), net::Capture(ignored));
    }
    log::Debug("mixed: dropped a malformed SOCKS5 request");
    co_return;
  }
  if (request->command == wire::kSocks5UdpAssociate) {
    handshake.Done();
    co_await ServeSocks5Udp(rt, std::move(socket));
    co_return;
  }
  if (request->command != wire::kSocks5Connect) {
    std::string reply = wire::BuildSocks5Reply(wire::Socks5Reply::kCommandNotSupported, Bound(socket));
    {
      error_code ignored;
      co_await asio::async_write(socket, asio::buffer(reply), net::Capture(ignored));
    }
    co_return;
  }
  handshake.Done();
  route::Metadata m = ClientMetadata(socket, "Socks5", request->target);
  net::Target bound = Bound(socket);
  auto client = std::make_unique<net::TcpStream>(std::move(socket));
  net::TcpStream* raw = client.get();
  ReplyFunction reply = [raw, bound](Outcome outcome) -> asio::awaitable<bool> {
    wire::Socks5Reply code = outcome == Outcome::kConnected  ? wire::Socks5Reply::kSucceeded
                             : outcome == Outcome::kRejected ? wire::Socks5Reply::kNotAllowed
                                                             : wire::Socks5Reply::kHostUnreachable;
    std::string text = wire::BuildSocks5Reply(code, bound);
    error_code ec;
    co_await raw->WriteAll(asio::buffer(text), ec);
    co_return !ec && outcome == Outcome::kConnected;
  };
  std::string ahead = buffer.substr(*size);
  co_await Dispatch(rt, std::move(client), std::move(m), std::move(ahead), std::move(reply));
}

}  // namespace pellora::proxycore::inbound
