// The SOCKS5 side of the mixed port on arbitrary client bytes, through the
// wire parsers in the order the inbound uses them: the greeting, the method
// choice, the request and the reply (the handshake itself needs a TCP
// socket), and a datagram of the UDP relay. Properties:
//   - the greeting and the request sizes never call a message complete or
//     refused before its last byte: every shorter part of a complete message
//     asks for more, and a part refused means the whole is refused, so
//     reading a few bytes at a time finds the same message;
//   - the request parses from its own bytes alone, whatever the client sent
//     after it (those bytes are relayed);
//   - a request written back, the reply that names its target as the bound
//     address, and a datagram written back read as the same destination
//     (an address may change its spelling, never its value), and the reply's
//     size is what the client side expects from its first five bytes.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wire/ip_address.h"
#include "wire/socks5.h"

namespace {

using namespace pellora::wire;

void Require(bool holds) {
  if (!holds) std::abort();
}

// `size_of` on every shorter part of `bytes`: "more bytes" up to the last
// byte of the message it finds in `bytes`, and "refused" only when it
// refuses `bytes` too.
template <class Size>
void RequireStableSize(Size size_of, std::string_view bytes) {
  const std::optional<std::size_t> whole = size_of(bytes);
  const std::size_t end = whole && *whole > 0 ? *whole : bytes.size();
  for (std::size_t cut = 0; cut < end; ++cut) {
    const std::optional<std::size_t> part = size_of(bytes.substr(0, cut));
    Require(part ? *part == 0 : !whole);
  }
  if (whole && *whole > 0) Require(size_of(bytes.substr(0, end)) == whole);
}

bool SameDestination(const HostPort& a, const HostPort& b) {
  if (a.port != b.port) return false;
  if (a.host == b.host) return true;
  auto ip = ParseHostAddress(a.host);
  return ip && ip == ParseHostAddress(b.host);
}

// The reply naming `bound` as the client side reads it.
void CheckReply(const HostPort& bound) {
  std::string reply = BuildSocks5Reply(Socks5Reply::kSucceeded, bound);
  auto head = ParseSocks5ReplyHead(std::string_view(reply).substr(0, 5));
  Require(head && head->status == 0 && 5 + head->address_rest == reply.size());
  std::size_t used = 0;
  auto read = ParseSocksAddress(std::string_view(reply).substr(3), used);
  Require(read && used == reply.size() - 3 && SameDestination(*read, bound));
}

void CheckRequest(std::string_view sent) {
  RequireStableSize(Socks5RequestSize, sent);
  auto size = Socks5RequestSize(sent);
  if (!size || *size == 0) return;
  auto request = ParseSocks5Request(sent);
  auto alone = ParseSocks5Request(sent.substr(0, *size));
  Require(request.has_value() == alone.has_value());
  if (!request) return;
  Require(alone->command == request->command && alone->target.host == request->target.host &&
          alone->target.port == request->target.port);

  auto written = BuildSocks5Request(request->command, request->target);
  Require(written.has_value() && Socks5RequestSize(*written) == written->size());
  auto again = ParseSocks5Request(*written);
  Require(again && again->command == request->command && SameDestination(again->target, request->target));
  CheckReply(request->target);
}

void CheckDatagram(std::string_view sent) {
  auto datagram = ParseSocks5Datagram(sent);
  if (!datagram) return;
  auto written = BuildSocks5Datagram(datagram->address, datagram->payload);
  Require(written.has_value());
  auto again = ParseSocks5Datagram(*written);
  Require(again && SameDestination(again->address, datagram->address) && again->payload == datagram->payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view sent(reinterpret_cast<const char*>(data), size);
  CheckDatagram(sent);
  RequireStableSize(Socks5GreetingSize, sent);
  auto greeting = Socks5GreetingSize(sent);
  if (!greeting || *greeting == 0) return 0;
  const bool no_auth = Socks5GreetingOffers(sent.substr(0, *greeting), kSocks5NoAuth);
  auto chosen =
      ParseSocks5MethodChoice(BuildSocks5MethodChoice(no_auth ? kSocks5NoAuth : kSocks5NoAcceptableMethod), false);
  Require(chosen.has_value() == no_auth);
  if (no_auth) CheckRequest(sent.substr(*greeting));
  return 0;
}
