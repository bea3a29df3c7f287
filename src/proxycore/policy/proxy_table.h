#pragma once

// Every outbound the configuration names: DIRECT, REJECT, the "proxies"
// entries and the "select" groups, looked up by name. A group is not an
// outbound of its own: resolving a policy follows the groups' selections
// to the outbound that carries the connection. The controller changes
// selections and delay history on the main thread while the relay threads
// resolve policies: both are guarded by a mutex; everything else is fixed
// once built.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "proxycore/config/config.h"
#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::policy {

struct SelectGroup {
  std::string name;
  std::vector<std::string> members;
};

struct DelayRecord {
  std::string time;  // RFC 3339
  int delay = 0;     // 0 = failed
};

struct Resolved {
  outbound::Outbound* outbound = nullptr;
  std::vector<std::string> chains;  // the outbound first, then the groups
};

class ProxyTable {
 public:
  // Builds the table; fails for duplicate names, unknown group members or
  // group cycles.
  static Result<std::unique_ptr<ProxyTable>> Build(const config::Config& config, const outbound::OutboundDeps& deps,
                                                   net::ResolveFunction direct_resolve);

  bool Has(const std::string& name) const { return outbounds_.contains(name) || groups_.contains(name); }
  // Follows groups to an outbound; nullopt for an unknown name.
  std::optional<Resolved> Resolve(const std::string& name) const;
  // Selects `member` in group `group`; false when either is unknown.
  bool Select(const std::string& group, const std::string& member);
  // The member selected in `group` (a known group).
  std::string Selected(const std::string& group) const;

  const std::map<std::string, std::unique_ptr<outbound::Outbound>>& outbounds() const { return outbounds_; }
  const std::map<std::string, SelectGroup>& groups() const { return groups_; }
  const std::vector<std::string>& proxy_order() const { return proxy_order_; }

  void RecordDelay(const std::string& name, DelayRecord record);
  std::vector<DelayRecord> History(const std::string& name) const;

 private:
  std::map<std::string, std::unique_ptr<outbound::Outbound>> outbounds_;
  std::map<std::string, SelectGroup> groups_;
  std::vector<std::string> proxy_order_;  // "proxies" in configuration order
  mutable std::mutex mutex_;
  std::map<std::string, std::string> selected_;              // by group; guarded by mutex_
  std::map<std::string, std::vector<DelayRecord>> history_;  // guarded by mutex_
};

}  // namespace pellora::proxycore::policy
