#include "proxycore/outbound/address.h"

#include <boost/asio/ip/address.hpp>

namespace pellora::proxycore {

namespace {

void AppendPort(uint16_t port, std::string& out) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

// Appends the type byte (from `types`: IPv4, name, IPv6) and the address.
bool AppendHost(const std::string& host, const char types[3], std::string& out) {
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec && ip.is_v4()) {
    out.push_back(types[0]);
    auto bytes = ip.to_v4().to_bytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!ec && ip.is_v6()) {
    out.push_back(types[2]);
    auto bytes = ip.to_v6().to_bytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    if (host.empty() || host.size() > 255) return false;
    out.push_back(types[1]);
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
  }
  return true;
}

}  // namespace

bool AppendSocksAddress(const net::Target& target, std::string& out) {
  static constexpr char kTypes[3] = {1, 3, 4};
  if (!AppendHost(target.host, kTypes, out)) return false;
  AppendPort(target.port, out);
  return true;
}

bool AppendV2RayAddress(const net::Target& target, std::string& out) {
  static constexpr char kTypes[3] = {1, 2, 3};
  std::string host;
  if (!AppendHost(target.host, kTypes, host)) return false;
  AppendPort(target.port, out);
  out += host;
  return true;
}

std::optional<net::Target> ParseSocksAddress(std::string_view bytes, std::size_t& size) {
  if (bytes.empty()) return std::nullopt;
  net::Target target;
  std::size_t host_end = 0;
  switch (bytes[0]) {
    case 1: {
      if (bytes.size() < 7) return std::nullopt;
      asio::ip::address_v4::bytes_type raw;
      std::copy_n(bytes.data() + 1, 4, reinterpret_cast<char*>(raw.data()));
      target.host = asio::ip::address_v4(raw).to_string();
      host_end = 5;
      break;
    }
    case 3: {
      if (bytes.size() < 2) return std::nullopt;
      std::size_t length = static_cast<uint8_t>(bytes[1]);
      if (length == 0 || bytes.size() < 2 + length + 2) return std::nullopt;
      target.host = std::string(bytes.substr(2, length));
      host_end = 2 + length;
      break;
    }
    case 4: {
      if (bytes.size() < 19) return std::nullopt;
      asio::ip::address_v6::bytes_type raw;
      std::copy_n(bytes.data() + 1, 16, reinterpret_cast<char*>(raw.data()));
      target.host = asio::ip::address_v6(raw).to_string();
      host_end = 17;
      break;
    }
    default:
      return std::nullopt;
  }
  target.port =
      static_cast<uint16_t>(static_cast<uint8_t>(bytes[host_end]) << 8 | static_cast<uint8_t>(bytes[host_end + 1]));
  size = host_end + 2;
  return target;
}

}  // namespace pellora::proxycore

namespace pellora::proxycore {

std::optional<std::size_t> SocksAddressSize(uint8_t type, uint8_t second) {
  switch (type) {
    case 1:
      return 1 + 4 + 2;
    case 3:
      if (second == 0) return std::nullopt;
      return 2 + second + 2;
    case 4:
      return 1 + 16 + 2;
    default:
      return std::nullopt;
  }
}

}  // namespace pellora::proxycore
