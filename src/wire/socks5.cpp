#include "wire/socks5.h"

#include "wire/ip_address.h"

namespace pellora::wire {
namespace {

constexpr uint8_t kTypeIPv4 = 1;
constexpr uint8_t kTypeName = 3;
constexpr uint8_t kTypeIPv6 = 4;
constexpr uint8_t kPasswordVersion = 1;

uint8_t Byte(std::string_view bytes, std::size_t i) { return static_cast<uint8_t>(bytes[i]); }

// VER CODE RSV=0 ADDR: a request (CODE is the command) or a reply (CODE is
// the reply code).
std::optional<std::string> Message(uint8_t code, const HostPort& address) {
  std::string out{static_cast<char>(kSocks5Version), static_cast<char>(code), 0};
  if (!AppendSocksAddress(address, out)) return std::nullopt;
  return out;
}

}  // namespace

bool AppendSocksAddress(const HostPort& target, std::string& out) {
  if (auto ip = ParseHostAddress(target.host)) {
    out.push_back(static_cast<char>(ip->is4 ? kTypeIPv4 : kTypeIPv6));
    out += ip->Raw();
  } else {
    if (target.host.empty() || target.host.size() > 255) return false;
    out.push_back(static_cast<char>(kTypeName));
    out.push_back(static_cast<char>(target.host.size()));
    out += target.host;
  }
  out.push_back(static_cast<char>(target.port >> 8));
  out.push_back(static_cast<char>(target.port & 0xFF));
  return true;
}

std::optional<std::size_t> SocksAddressSize(std::string_view bytes) {
  if (bytes.empty()) return 0;
  switch (Byte(bytes, 0)) {
    case kTypeIPv4:
      return 1 + 4 + 2;
    case kTypeIPv6:
      return 1 + 16 + 2;
    case kTypeName:
      if (bytes.size() < 2) return 0;
      if (Byte(bytes, 1) == 0) return std::nullopt;
      return 1 + 1 + Byte(bytes, 1) + 2;
    default:
      return std::nullopt;
  }
}

std::optional<HostPort> ParseSocksAddress(std::string_view bytes, std::size_t& size) {
  auto total = SocksAddressSize(bytes);
  if (!total || *total == 0 || bytes.size() < *total) return std::nullopt;
  const std::size_t port_at = *total - 2;
  HostPort address;
  if (Byte(bytes, 0) == kTypeName) {
    address.host = std::string(bytes.substr(2, port_at - 2));
    if (address.host.find('\0') != std::string::npos) return std::nullopt;
  } else {
    address.host = FormatIp(*IpFromRaw(bytes.substr(1, port_at - 1)));
  }
  address.port = static_cast<uint16_t>(Byte(bytes, port_at) << 8 | Byte(bytes, port_at + 1));
  size = *total;
  return address;
}

std::string BuildSocks5Greeting(bool with_password) {
  if (with_password) return std::string{kSocks5Version, 2, kSocks5NoAuth, kSocks5PasswordAuth};
  return std::string{kSocks5Version, 1, kSocks5NoAuth};
}

std::optional<std::size_t> Socks5GreetingSize(std::string_view data) {
  if (!data.empty() && Byte(data, 0) != kSocks5Version) return std::nullopt;
  if (data.size() < 2) return 0;
  const std::size_t size = 2 + Byte(data, 1);
  return data.size() >= size ? size : 0;
}

bool Socks5GreetingOffers(std::string_view greeting, uint8_t method) {
  if (greeting.size() < 2) return false;
  return greeting.substr(2, Byte(greeting, 1)).find(static_cast<char>(method)) != std::string_view::npos;
}

std::string BuildSocks5MethodChoice(uint8_t method) {
  return std::string{static_cast<char>(kSocks5Version), static_cast<char>(method)};
}

std::optional<uint8_t> ParseSocks5MethodChoice(std::string_view answer, bool with_password) {
  if (answer.size() != 2 || Byte(answer, 0) != kSocks5Version) return std::nullopt;
  const uint8_t method = Byte(answer, 1);
  if (method == kSocks5NoAuth || (with_password && method == kSocks5PasswordAuth)) return method;
  return std::nullopt;
}

std::optional<std::string> BuildSocks5PasswordRequest(std::string_view user, std::string_view password) {
  if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255) return std::nullopt;
  std::string out{static_cast<char>(kPasswordVersion), static_cast<char>(user.size())};
  out += user;
  out.push_back(static_cast<char>(password.size()));
  out += password;
  return out;
}

bool Socks5PasswordAccepted(std::string_view answer) {
  return answer.size() == 2 && Byte(answer, 0) == kPasswordVersion && Byte(answer, 1) == 0;
}

std::string BuildSocks5PasswordStatus(bool accepted) {
  return {static_cast<char>(kPasswordVersion), static_cast<char>(accepted ? 0 : 1)};
}

std::optional<std::string> BuildSocks5Request(uint8_t command, const HostPort& target) {
  return Message(command, target);
}

std::optional<std::size_t> Socks5RequestSize(std::string_view data) {
  if (data.size() < 4) return 0;
  if (Byte(data, 0) != kSocks5Version || Byte(data, 2) != 0) return std::nullopt;
  auto address = SocksAddressSize(data.substr(3));
  if (!address) return std::nullopt;
  if (*address == 0) return 0;
  const std::size_t total = 3 + *address;
  return data.size() >= total ? total : 0;
}

std::optional<Socks5Request> ParseSocks5Request(std::string_view data) {
  auto size = Socks5RequestSize(data);
  if (!size || *size == 0) return std::nullopt;
  std::size_t used = 0;
  auto target = ParseSocksAddress(data.substr(3), used);
  if (!target) return std::nullopt;
  return Socks5Request{Byte(data, 1), std::move(*target)};
}

std::string BuildSocks5Reply(Socks5Reply reply, const HostPort& bound) {
  const auto code = static_cast<uint8_t>(reply);
  if (auto out = Message(code, bound)) return *out;
  return *Message(code, HostPort{"0.0.0.0", 0});
}

std::optional<Socks5ReplyHead> ParseSocks5ReplyHead(std::string_view first5) {
  if (first5.size() != 5 || Byte(first5, 0) != kSocks5Version) return std::nullopt;
  auto address = SocksAddressSize(first5.substr(3));
  if (!address) return std::nullopt;
  return Socks5ReplyHead{Byte(first5, 1), *address - 2};
}

std::optional<std::string> BuildSocks5Datagram(const HostPort& address, std::string_view payload) {
  std::string out(3, '\0');
  if (!AppendSocksAddress(address, out)) return std::nullopt;
  out += payload;
  return out;
}

std::optional<Socks5Datagram> ParseSocks5Datagram(std::string_view datagram) {
  if (datagram.size() < 3 || Byte(datagram, 0) != 0 || Byte(datagram, 1) != 0 || Byte(datagram, 2) != 0) {
    return std::nullopt;
  }
  std::size_t size = 0;
  auto address = ParseSocksAddress(datagram.substr(3), size);
  if (!address) return std::nullopt;
  return Socks5Datagram{std::move(*address), datagram.substr(3 + size)};
}

}  // namespace pellora::wire
