#include "proxycore/outbound/vless/header.h"

#include "proxycore/outbound/address.h"

namespace pellora::proxycore::outbound::vless {

std::optional<std::string> RequestHeader(std::string_view uuid, uint8_t command, const net::Target& target,
                                         std::string_view addons) {
  if (uuid.size() != 16 || addons.size() > 0xFF) return std::nullopt;
  std::string out(1, '\0');
  out += uuid;
  out.push_back(static_cast<char>(addons.size()));
  out += addons;
  out.push_back(static_cast<char>(command));
  if (!AppendV2RayAddress(target, out)) return std::nullopt;
  return out;
}

std::optional<std::size_t> ResponseAddonsSize(std::string_view first2) {
  if (first2.size() != 2 || first2[0] != 0) return std::nullopt;
  return static_cast<uint8_t>(first2[1]);
}

std::optional<std::string> UdpFrame(std::string_view payload) {
  if (payload.size() > 0xFFFF) return std::nullopt;
  std::string out{static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
  out += payload;
  return out;
}

}  // namespace pellora::proxycore::outbound::vless
