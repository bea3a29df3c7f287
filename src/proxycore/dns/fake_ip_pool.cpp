#include "proxycore/dns/fake_ip_pool.h"

#include "wire/ip_address.h"

namespace pellora::proxycore::dns {
namespace {

uint32_t ToNumber(const wire::IpAddress& ip) {
  const auto& b = ip.bytes;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::optional<uint32_t> ParseV4(std::string_view text) {
  auto ip = wire::ParseHostAddress(text);
  if (!ip || !ip->is4) return std::nullopt;
  return ToNumber(*ip);
}

}  // namespace

Result<FakeIpPool> FakeIpPool::Make(std::string_view range, const std::vector<std::string>& filter) {
  auto cidr = wire::ParseIpPrefix(range);
  if (!cidr || !cidr->address.is4 || cidr->bits < 8 || cidr->bits > 30) return Fail("invalid fake-ip-range");
  FakeIpPool pool;
  uint32_t gateway = ToNumber(cidr->address);
  uint32_t mask = ~uint32_t{0} << (32 - cidr->bits);
  pool.prefix_ = cidr->bits;
  pool.network_ = gateway & mask;
  uint32_t broadcast = pool.network_ | ~mask;
  pool.first_ = gateway + 1;
  if (pool.first_ >= broadcast) return Fail("invalid fake-ip-range");
  pool.count_ = broadcast - pool.first_;
  for (const std::string& pattern : filter) {
    if (!pool.filter_.Add(pattern)) return Fail("invalid fake-ip-filter entry");
  }
  return pool;
}

FakeIpPool::FakeIpPool(FakeIpPool&& other) noexcept
    : network_(other.network_),
      first_(other.first_),
      count_(other.count_),
      prefix_(other.prefix_),
      filter_(std::move(other.filter_)),
      next_(other.next_),
      by_name_(std::move(other.by_name_)),
      by_address_(std::move(other.by_address_)) {}

std::string FakeIpPool::Lookup(const std::string& name) {
  std::lock_guard lock(mutex_);
  uint32_t address;
  if (auto it = by_name_.find(name); it != by_name_.end()) {
    address = it->second;
  } else {
    address = first_ + next_;
    next_ = (next_ + 1) % count_;
    if (auto old = by_address_.find(address); old != by_address_.end()) {
      by_name_.erase(old->second);
    }
    by_address_[address] = name;
    by_name_[name] = address;
  }
  return std::string{static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                     static_cast<char>(address >> 8), static_cast<char>(address)};
}

std::optional<std::string> FakeIpPool::NameOf(std::string_view address) const {
  auto value = ParseV4(address);
  if (!value) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(*value);
  if (it == by_address_.end()) return std::nullopt;
  return it->second;
}

bool FakeIpPool::InRange(std::string_view address) const {
  auto value = ParseV4(address);
  uint32_t mask = ~uint32_t{0} << (32 - prefix_);
  return value && (*value & mask) == network_;
}

}  // namespace pellora::proxycore::dns
