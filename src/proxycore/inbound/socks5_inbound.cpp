// The SOCKS5 side of the mixed port: method negotiation (no
// authentication), CONNECT and UDP ASSOCIATE.

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/capture.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/inbound/socks5_wire.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::inbound {
namespace {

constexpr std::size_t kGreetingLimit = 2 + 255;
constexpr std::size_t kRequestLimit = 4 + 1 + 255 + 2;

net::Target Bound(asio::ip::tcp::socket& socket) {
  error_code ec;
  auto local = socket.local_endpoint(ec);
  return net::Target{ec ? "0.0.0.0" : local.address().to_string(), ec ? uint16_t{0} : local.port()};
}

// Reads until `buffer` holds at least `size` bytes.
asio::awaitable<bool> ReadAtLeast(asio::ip::tcp::socket& socket, std::string& buffer, std::size_t size,
                                  std::size_t limit) {
  while (buffer.size() < size) {
    bool ok = co_await ReadMore(socket, buffer, limit);
    if (!ok) co_return false;
  }
  co_return true;
}

// Negotiates the method; leaves in `buffer` what followed the greeting.
asio::awaitable<bool> Greet(asio::ip::tcp::socket& socket, std::string& buffer) {
  bool ok = co_await ReadAtLeast(socket, buffer, 2, kGreetingLimit);
  if (!ok) co_return false;
  std::size_t size = 2 + static_cast<uint8_t>(buffer[1]);
  ok = co_await ReadAtLeast(socket, buffer, size, kGreetingLimit + kRequestLimit);
  if (!ok) co_return false;
  bool no_auth = buffer.substr(2, size - 2).find(static_cast<char>(socks5::kNoAuth)) != std::string::npos;
  char answer[2] = {socks5::kVersion, static_cast<char>(no_auth ? socks5::kNoAuth : socks5::kNoAcceptableMethod)};
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(answer), net::Capture(ec));
  buffer.erase(0, size);
  co_return !ec && no_auth;
}

}  // namespace

asio::awaitable<void> ServeSocks5(app::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                  net::Deadline& deadline) {
  bool ok = co_await Greet(socket, buffer);
  if (!ok) {
    log::Debug("mixed: dropped a SOCKS5 client during method negotiation");
    co_return;
  }
  std::optional<std::size_t> size;
  while ((size = socks5::RequestSize(buffer)) && *size == 0) {
    bool more = co_await ReadMore(socket, buffer, kRequestLimit);
    if (!more) co_return;
  }
  auto request = size ? socks5::ParseRequest(buffer.substr(0, *size)) : std::nullopt;
  if (!request) {
    std::string reply = socks5::BuildReply(socks5::Reply::kGeneralFailure, Bound(socket));
    {
      error_code ignored;
      co_await asio::async_write(socket, asio::buffer(reply), net::Capture(ignored));
    }
    log::Debug("mixed: dropped a malformed SOCKS5 request");
    co_return;
  }
  if (request->command == socks5::kCmdUdpAssociate) {
    deadline.Disarm();
    co_await ServeSocks5Udp(rt, std::move(socket));
    co_return;
  }
  if (request->command != socks5::kCmdConnect) {
    std::string reply = socks5::BuildReply(socks5::Reply::kCommandNotSupported, Bound(socket));
    {
      error_code ignored;
      co_await asio::async_write(socket, asio::buffer(reply), net::Capture(ignored));
    }
    co_return;
  }
  deadline.Disarm();
  route::Metadata m = ClientMetadata(socket, "Socks5", request->target);
  net::Target bound = Bound(socket);
  auto client = std::make_unique<net::TcpStream>(std::move(socket));
  net::TcpStream* raw = client.get();
  ReplyFunction reply = [raw, bound](Outcome outcome) -> asio::awaitable<bool> {
    socks5::Reply code = outcome == Outcome::kConnected  ? socks5::Reply::kSucceeded
                         : outcome == Outcome::kRejected ? socks5::Reply::kNotAllowed
                                                         : socks5::Reply::kHostUnreachable;
    std::string text = socks5::BuildReply(code, bound);
    error_code ec;
    co_await raw->WriteAll(asio::buffer(text), ec);
    co_return !ec && outcome == Outcome::kConnected;
  };
  std::string ahead = buffer.substr(*size);
  co_await Dispatch(rt, std::move(client), std::move(m), std::move(ahead), std::move(reply));
}

}  // namespace pellora::proxycore::inbound
