#include "proxycore/stats/connection_table.h"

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

std::shared_ptr<Connection> ConnectionTable::Add(route::Metadata metadata, std::string rule, std::string rule_payload,
                                                 std::vector<std::string> chains) {
  auto c = std::make_shared<Connection>();
  c->id = NewConnectionId();
  c->metadata = std::move(metadata);
  c->rule = std::move(rule);
  c->rule_payload = std::move(rule_payload);
  c->chains = std::move(chains);
  c->start = std::chrono::system_clock::now();
  live_[c->id] = c;
  return c;
}

bool ConnectionTable::Close(const std::string& id) {
  auto it = live_.find(id);
  if (it == live_.end()) return false;
  std::shared_ptr<Connection> c = it->second;  // the close may remove the entry
  if (c->close) c->close();
  return true;
}

}  // namespace pellora::proxycore::stats
