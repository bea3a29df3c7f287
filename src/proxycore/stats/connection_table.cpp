#include "proxycore/stats/connection_table.h"

#include <boost/asio/post.hpp>

#include "base/hex.h"
#include "base/token.h"

namespace pellora::proxycore::stats {

std::string NewConnectionId() {
  std::string bytes = RandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  std::string hex = HexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::shared_ptr<Connection> ConnectionTable::Add(asio::any_io_executor executor, route::Metadata metadata,
                                                 std::string rule, std::string rule_payload,
                                                 std::vector<std::string> chains) {
  auto c = std::make_shared<Connection>();
  c->id = NewConnectionId();
  c->metadata = std::move(metadata);
  c->rule = std::move(rule);
  c->rule_payload = std::move(rule_payload);
  c->chains = std::move(chains);
  c->start = std::chrono::system_clock::now();
  c->executor = std::move(executor);
  std::lock_guard lock(mutex_);
  live_[c->id] = c;
  peak_ = std::max(peak_, live_.size());
  return c;
}

bool ConnectionTable::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
  if (peak_ < kBurst || live_.size() > peak_ / 4) return false;
  peak_ = live_.size();
  return true;
}

void ConnectionTable::PostClose(std::shared_ptr<Connection> c) {
  asio::any_io_executor executor = c->executor;
  asio::post(executor, [c = std::move(c)] {
    if (c->close) c->close();
  });
}

bool ConnectionTable::Close(const std::string& id) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mutex_);
    auto it = live_.find(id);
    if (it == live_.end()) return false;
    c = it->second;
  }
  PostClose(std::move(c));
  return true;
}

void ConnectionTable::CloseAll() {
  for (auto& c : Live()) PostClose(std::move(c));
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::Live() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(live_.size());
  for (const auto& [id, c] : live_) out.push_back(c);
  return out;
}

}  // namespace pellora::proxycore::stats
