#pragma once

// The device's routing table (WireGuard's "cryptokey routing"): an outgoing
// packet goes to the peer whose allowed prefix holds its destination, and an
// incoming packet is taken only when the peer it came from holds its source.
// The longest prefix wins; a prefix belongs to at most one peer. Lookups cost
// one hash probe per distinct prefix length in use. On the device's thread.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "wire/ip_address.h"

namespace pellora::awg {

struct Peer;

class AllowedIps {
 public:
  // Host bits of `prefix` are ignored. Takes the prefix from a peer that held it.
  void Insert(const wire::IpPrefix& prefix, Peer* peer);
  void RemovePeer(const Peer* peer);
  // `address` is 4 (IPv4) or 16 (IPv6) bytes; nullptr when no prefix holds it.
  Peer* Lookup(std::span<const uint8_t> address) const;

 private:
  struct Route {
    std::array<uint8_t, 16> bytes{};  // masked to `bits`
    uint8_t bits = 0;
    bool is4 = false;
    bool operator==(const Route&) const = default;
  };
  struct RouteHash {
    std::size_t operator()(const Route& route) const;
  };
  static Route Masked(std::span<const uint8_t> address, int bits);
  void RecountLengths();

  std::unordered_map<Route, Peer*, RouteHash> routes_;
  // The prefix lengths in use, longest first, per family.
  std::vector<int> lengths4_;
  std::vector<int> lengths6_;
};

}  // namespace pellora::awg
