#include "proxycore/inbound/socks5_wire.h"

#include "wire/ip_address.h"

namespace pellora::proxycore::inbound::socks5 {
namespace {

constexpr uint8_t kAtypIPv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIPv6 = 4;

uint8_t Byte(std::string_view d, std::size_t i) { return static_cast<uint8_t>(d[i]); }

// Size of "ATYP ADDR PORT" at `d`: 0 = need more, nullopt = malformed.
std::optional<std::size_t> AddressSize(std::string_view d) {
  if (d.empty()) return 0;
  switch (Byte(d, 0)) {
    case kAtypIPv4:
      return 1 + 4 + 2;
    case kAtypIPv6:
      return 1 + 16 + 2;
    case kAtypDomain:
      if (d.size() < 2) return 0;
      if (Byte(d, 1) == 0) return std::nullopt;
      return 1 + 1 + Byte(d, 1) + 2;
    default:
      return std::nullopt;
  }
}

// Parses "ATYP ADDR PORT" of exactly known size.
std::optional<net::Target> ParseAddress(std::string_view d) {
  net::Target t;
  std::size_t at;
  switch (Byte(d, 0)) {
    case kAtypIPv4:
      t.host = wire::FormatIp(*wire::IpFromRaw(d.substr(1, 4)));
      at = 5;
      break;
    case kAtypIPv6:
      t.host = wire::FormatIp(*wire::IpFromRaw(d.substr(1, 16)));
      at = 17;
      break;
    case kAtypDomain:
      t.host = std::string(d.substr(2, Byte(d, 1)));
      if (t.host.find('\0') != std::string::npos) return std::nullopt;
      at = 2 + Byte(d, 1);
      break;
    default:
      return std::nullopt;
  }
  t.port = static_cast<uint16_t>((Byte(d, at) << 8) | Byte(d, at + 1));
  return t;
}

}  // namespace

std::optional<std::size_t> RequestSize(std::string_view data) {
  if (data.size() < 4) return 0;
  if (Byte(data, 0) != kVersion || Byte(data, 2) != 0) return std::nullopt;
  auto address = AddressSize(data.substr(3));
  if (!address) return std::nullopt;
  if (*address == 0) return 0;
  std::size_t total = 3 + *address;
  return data.size() >= total ? total : 0;
}

std::optional<Request> ParseRequest(std::string_view data) {
  auto size = RequestSize(data);
  if (!size || *size == 0) return std::nullopt;
  auto target = ParseAddress(data.substr(3));
  if (!target) return std::nullopt;
  return Request{Byte(data, 1), std::move(*target)};
}

std::string EncodeAddress(const net::Target& target) {
  std::string out;
  if (auto ip = wire::ParseHostAddress(target.host)) {
    out.push_back(static_cast<char>(ip->is4 ? kAtypIPv4 : kAtypIPv6));
    out.append(ip->Raw());
  } else {
    std::string_view host = std::string_view(target.host).substr(0, 255);
    out.push_back(static_cast<char>(kAtypDomain));
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
  }
  out.push_back(static_cast<char>(target.port >> 8));
  out.push_back(static_cast<char>(target.port & 0xff));
  return out;
}

std::string BuildReply(Reply reply, const net::Target& bound) {
  std::string out{static_cast<char>(kVersion), static_cast<char>(reply), 0};
  return out + EncodeAddress(bound);
}

std::optional<std::pair<net::Target, std::size_t>> ParseUdpHeader(std::string_view d) {
  if (d.size() < 4 || Byte(d, 0) != 0 || Byte(d, 1) != 0 || Byte(d, 2) != 0) return std::nullopt;
  auto size = AddressSize(d.substr(3));
  if (!size || *size == 0 || d.size() < 3 + *size) return std::nullopt;
  auto target = ParseAddress(d.substr(3));
  if (!target) return std::nullopt;
  return std::pair{std::move(*target), 3 + *size};
}

std::string BuildUdpHeader(const net::Target& from) { return std::string(3, '\0') + EncodeAddress(from); }

}  // namespace pellora::proxycore::inbound::socks5
