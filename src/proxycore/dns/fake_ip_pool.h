#pragma once

// Fake-ip: every name outside the filter gets an address from the
// configured range, so a client that connects to that address can be routed
// by the name. The range's first address (as written, e.g. 198.18.0.1/16)
// is kept back as the gateway; the others are handed out in turn, and when
// all are used the oldest mapping is reused. The DNS listener hands
// addresses out on the main thread while the relay threads map them back:
// the mappings are guarded by a mutex.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "proxycore/route/domain_set.h"

namespace pellora::proxycore::dns {

class FakeIpPool {
 public:
  // `range` like "198.18.0.1/16" (IPv4, prefix 8..30); `filter` lists the
  // names answered with their real addresses.
  static Result<FakeIpPool> Make(std::string_view range, const std::vector<std::string>& filter);

  // Only for handing a new pool over before it is shared.
  FakeIpPool(FakeIpPool&& other) noexcept;
  FakeIpPool& operator=(FakeIpPool&&) = delete;

  // True when `name` must be answered with real addresses.
  bool Filtered(std::string_view name) const { return filter_.Contains(name); }
  // The fake address for `name` (4 bytes, network order).
  std::string Lookup(const std::string& name);
  // The name behind a fake address in dotted form; nullopt when the address
  // is not a current mapping.
  std::optional<std::string> NameOf(std::string_view address) const;
  bool InRange(std::string_view address) const;

 private:
  FakeIpPool() = default;

  uint32_t network_ = 0;
  uint32_t first_ = 0;  // first address handed out
  uint32_t count_ = 0;  // number of addresses handed out in turn
  int prefix_ = 0;
  route::DomainSet filter_;
  mutable std::mutex mutex_;
  uint32_t next_ = 0;                                     // index of the next address to hand out; guarded by mutex_
  std::unordered_map<std::string, uint32_t> by_name_;     // guarded by mutex_
  std::unordered_map<uint32_t, std::string> by_address_;  // guarded by mutex_
};

}  // namespace pellora::proxycore::dns
