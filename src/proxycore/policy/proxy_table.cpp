#include "proxycore/policy/proxy_table.h"

#include <set>

#include "proxycore/policy/direct.h"
#include "proxycore/policy/reject.h"

namespace pellora::proxycore::policy {
namespace {

// True when some chain of members leads from group `start` back to it (a
// group that lists itself, or groups that list each other). Selecting such a
// member leaves nothing to resolve, and every connection through the group
// would fail.
bool LeadsBackTo(const std::map<std::string, SelectGroup>& groups, const std::string& start) {
  std::vector<std::string> pending = {start};
  std::set<std::string> seen;
  while (!pending.empty()) {
    auto group = groups.find(pending.back());
    pending.pop_back();
    if (group == groups.end()) continue;
    for (const std::string& member : group->second.members) {
      if (member == start) return true;
      if (seen.insert(member).second) pending.push_back(member);
    }
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<ProxyTable>> ProxyTable::Build(const config::Config& config, const outbound::OutboundDeps& deps,
                                                      net::ResolveFunction direct_resolve) {
  auto table = std::make_unique<ProxyTable>();
  table->outbounds_["DIRECT"] = MakeDirect(std::move(direct_resolve));
  table->outbounds_["REJECT"] = MakeReject();
  for (const json::Value& entry : config.proxies) {
    auto outbound = outbound::MakeOutbound(entry, deps);
    if (!outbound) return Fail("invalid proxies entry: " + outbound.error().text());
    std::string name = (*outbound)->name();
    if (table->outbounds_.contains(name)) return Fail("duplicate proxy name: " + name);
    table->proxy_order_.push_back(name);
    table->outbounds_[name] = std::move(*outbound);
  }
  for (const config::ProxyGroup& g : config.proxy_groups) {
    if (table->Has(g.name)) return Fail("duplicate proxy-group name: " + g.name);
    table->groups_[g.name] = SelectGroup{g.name, g.proxies};
    table->selected_[g.name] = g.proxies.front();
  }
  for (const auto& [name, group] : table->groups_) {
    for (const std::string& member : group.members) {
      if (!table->Has(member)) return Fail("unknown proxy-group member: " + member);
    }
    if (LeadsBackTo(table->groups_, name)) return Fail("proxy-group cycle: " + name);
  }
  return table;
}

std::optional<Resolved> ProxyTable::Resolve(const std::string& name) const {
  Resolved out;
  std::set<std::string> seen;
  std::vector<std::string> groups;
  std::string current = name;
  std::lock_guard lock(mutex_);
  while (true) {
    if (auto it = outbounds_.find(current); it != outbounds_.end()) {
      out.outbound = it->second.get();
      out.chains.push_back(current);
      out.chains.insert(out.chains.end(), groups.rbegin(), groups.rend());
      return out;
    }
    auto group = groups_.find(current);
    if (group == groups_.end() || !seen.insert(current).second) return std::nullopt;
    groups.push_back(current);
    current = selected_.at(current);
  }
}

bool ProxyTable::Select(const std::string& group, const std::string& member) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return false;
  for (const std::string& m : it->second.members) {
    if (m == member) {
      std::lock_guard lock(mutex_);
      selected_[group] = member;
      return true;
    }
  }
  return false;
}

std::string ProxyTable::Selected(const std::string& group) const {
  std::lock_guard lock(mutex_);
  return selected_.at(group);
}

void ProxyTable::RecordDelay(const std::string& name, DelayRecord record) {
  std::lock_guard lock(mutex_);
  history_[name] = {std::move(record)};
}

std::vector<DelayRecord> ProxyTable::History(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = history_.find(name);
  return it == history_.end() ? std::vector<DelayRecord>{} : it->second;
}

}  // namespace pellora::proxycore::policy
