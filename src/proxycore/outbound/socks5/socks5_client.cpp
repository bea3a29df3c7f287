#include "proxycore/outbound/socks5/socks5_client.h"

#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

asio::awaitable<net::Target> RunSocks5Handshake(net::Stream& stream, net::BufferedReader& reader,
                                                const Socks5Credentials& auth, uint8_t command,
                                                const net::Target& target, error_code& ec) {
  const bool with_password = !auth.user.empty();
  std::string greeting = wire::BuildSocks5Greeting(with_password);
  co_await stream.WriteAll(asio::buffer(greeting), ec);
  if (ec) co_return net::Target{};
  std::string_view answer = co_await reader.ReadExact(stream, 2, ec);
  if (ec) co_return net::Target{};
  auto method = wire::ParseSocks5MethodChoice(answer, with_password);
  if (!method) {
    ec = asio::error::connection_refused;
    co_return net::Target{};
  }
  if (*method == wire::kSocks5PasswordAuth) {
    std::string request = wire::BuildSocks5PasswordRequest(auth.user, auth.password).value_or("");
    co_await stream.WriteAll(asio::buffer(request), ec);
    if (ec) co_return net::Target{};
    answer = co_await reader.ReadExact(stream, 2, ec);
    if (ec) co_return net::Target{};
    if (!wire::Socks5PasswordAccepted(answer)) {
      ec = asio::error::access_denied;
      co_return net::Target{};
    }
  }
  auto request = wire::BuildSocks5Request(command, target);
  if (!request) {
    ec = asio::error::invalid_argument;
    co_return net::Target{};
  }
  co_await stream.WriteAll(asio::buffer(*request), ec);
  if (ec) co_return net::Target{};
  std::string head(co_await reader.ReadExact(stream, 5, ec));
  if (ec) co_return net::Target{};
  auto reply = wire::ParseSocks5ReplyHead(head);
  if (!reply || reply->status != static_cast<uint8_t>(wire::Socks5Reply::kSucceeded)) {
    ec = asio::error::connection_refused;
    co_return net::Target{};
  }
  std::string address = head.substr(3);
  address += co_await reader.ReadExact(stream, reply->address_rest, ec);
  if (ec) co_return net::Target{};
  std::size_t size = 0;
  co_return wire::ParseSocksAddress(address, size).value_or(net::Target{});
}

}  // namespace pellora::proxycore::outbound
