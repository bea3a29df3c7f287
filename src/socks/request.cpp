#include "socks/request.h"

#include "base/secret_compare.h"
#include "wire/socks5.h"

namespace pellora::socks {
namespace {

constexpr uint8_t kPasswordVersion = 1;
constexpr std::size_t kMaxMethods = 16;

uint8_t Byte(std::string_view bytes, std::size_t i) { return static_cast<uint8_t>(bytes[i]); }

asio::awaitable<bool> Answer(net::Stream& client, const std::string& answer) {
  error_code ec;
  co_await client.WriteAll(asio::buffer(answer), ec);
  co_return !ec;
}

// Reads `size` bytes into `out`; false when the stream ends first.
asio::awaitable<bool> Read(net::Stream& client, net::BufferedReader& reader, std::size_t size, std::string& out) {
  error_code ec;
  std::string_view bytes = co_await reader.ReadExact(client, size, ec);
  if (ec) co_return false;
  out.assign(bytes);
  co_return true;
}

// Greeting: version 5 and 1..16 methods, of which username/password must be
// one.
asio::awaitable<bool> Greet(net::Stream& client, net::BufferedReader& reader) {
  std::string head, methods;
  if (!co_await Read(client, reader, 2, head)) co_return false;
  if (Byte(head, 0) != wire::kSocks5Version || Byte(head, 1) == 0 || Byte(head, 1) > kMaxMethods) co_return false;
  if (!co_await Read(client, reader, Byte(head, 1), methods)) co_return false;
  const bool offered = methods.find(static_cast<char>(wire::kSocks5PasswordAuth)) != std::string::npos;
  const uint8_t choice = offered ? wire::kSocks5PasswordAuth : wire::kSocks5NoAcceptableMethod;
  co_return co_await Answer(client, wire::BuildSocks5MethodChoice(choice)) && offered;
}

// Username/password: both compared in full, in constant time.
asio::awaitable<bool> Authenticate(net::Stream& client, net::BufferedReader& reader, const Credentials& expected) {
  std::string head, user, length, password;
  if (!co_await Read(client, reader, 2, head)) co_return false;
  if (Byte(head, 0) != kPasswordVersion || Byte(head, 1) == 0) co_return false;
  if (!co_await Read(client, reader, Byte(head, 1), user)) co_return false;
  if (!co_await Read(client, reader, 1, length)) co_return false;
  if (!co_await Read(client, reader, Byte(length, 0), password)) co_return false;
  // Both comparisons run whatever the first gives.
  const bool user_ok = SecretsEqual(expected.user, user);
  const bool password_ok = SecretsEqual(expected.password, password);
  const bool accepted = user_ok && password_ok;
  co_return co_await Answer(client, wire::BuildSocks5PasswordStatus(accepted)) && accepted;
}

// A SOCKS5 address (type, address, port): nullopt for an unknown type, an
// empty name, or a read failure.
asio::awaitable<std::optional<std::string>> ReadAddress(net::Stream& client, net::BufferedReader& reader) {
  std::string raw;
  std::optional<std::size_t> size;
  // The type byte tells the size, except for a name, whose length byte
  // comes next.
  while ((size = wire::SocksAddressSize(raw)) && *size == 0) {
    std::string more;
    if (!co_await Read(client, reader, 1, more)) co_return std::nullopt;
    raw += more;
  }
  if (!size) co_return std::nullopt;
  std::string rest;
  if (!co_await Read(client, reader, *size - raw.size(), rest)) co_return std::nullopt;
  raw += rest;
  co_return raw;
}

}  // namespace

asio::awaitable<std::optional<Request>> ReadRequest(net::Stream& client, net::BufferedReader& reader,
                                                    const Credentials& credentials) {
  if (!co_await Greet(client, reader)) co_return std::nullopt;
  if (!co_await Authenticate(client, reader, credentials)) co_return std::nullopt;
  std::string head;
  if (!co_await Read(client, reader, 3, head)) co_return std::nullopt;
  if (Byte(head, 0) != wire::kSocks5Version || Byte(head, 2) != 0) co_return std::nullopt;
  auto raw = co_await ReadAddress(client, reader);
  if (!raw) co_return std::nullopt;
  std::size_t used = 0;
  auto target = wire::ParseSocksAddress(*raw, used);
  if (!target) co_return std::nullopt;
  co_return Request{Byte(head, 1), std::move(*target), std::move(*raw)};
}

}  // namespace pellora::socks
