#include "awg/allowed_ips.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace pellora::awg {

std::size_t AllowedIps::RouteHash::operator()(const Route& route) const {
  std::string_view bytes(reinterpret_cast<const char*>(route.bytes.data()), route.bytes.size());
  return std::hash<std::string_view>{}(bytes) ^ (std::size_t{route.bits} << 1) ^ route.is4;
}

AllowedIps::Route AllowedIps::Masked(std::span<const uint8_t> address, int bits) {
  Route route;
  route.is4 = address.size() == 4;
  route.bits = static_cast<uint8_t>(bits);
  const auto full = static_cast<std::size_t>(bits / 8);
  std::copy_n(address.begin(), full, route.bytes.begin());
  if (bits % 8) route.bytes[full] = static_cast<uint8_t>(address[full] & (0xff << (8 - bits % 8)));
  return route;
}

void AllowedIps::Insert(const wire::IpPrefix& prefix, Peer* peer) {
  const auto size = prefix.address.is4 ? 4 : 16;
  routes_[Masked(std::span(prefix.address.bytes).first(size), prefix.bits)] = peer;
  RecountLengths();
}

void AllowedIps::RemovePeer(const Peer* peer) {
  std::erase_if(routes_, [peer](const auto& route) { return route.second == peer; });
  RecountLengths();
}

void AllowedIps::RecountLengths() {
  lengths4_.clear();
  lengths6_.clear();
  for (const auto& [route, peer] : routes_) {
    auto& lengths = route.is4 ? lengths4_ : lengths6_;
    if (std::find(lengths.begin(), lengths.end(), route.bits) == lengths.end()) lengths.push_back(route.bits);
  }
  std::sort(lengths4_.rbegin(), lengths4_.rend());
  std::sort(lengths6_.rbegin(), lengths6_.rend());
}

Peer* AllowedIps::Lookup(std::span<const uint8_t> address) const {
  if (address.size() != 4 && address.size() != 16) return nullptr;
  for (int bits : address.size() == 4 ? lengths4_ : lengths6_) {
    auto found = routes_.find(Masked(address, bits));
    if (found != routes_.end()) return found->second;
  }
  return nullptr;
}

}  // namespace pellora::awg
