#pragma once

// The loaded contents of the rule providers, by provider name. A provider
// that has no good copy yet has no entry and matches nothing. Replaced
// whole on every successful refresh, so a failed refresh keeps the last
// good copy. Refreshed on the main thread and read by the relay threads:
// the map is guarded by a mutex, and a reader keeps the set it found alive
// while a refresh replaces it.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "proxycore/route/domain_set.h"

namespace pellora::proxycore::route {

class RuleSets {
 public:
  void Replace(const std::string& name, std::shared_ptr<const DomainSet> set) {
    std::lock_guard lock(mutex_);
    sets_[name] = std::move(set);
  }
  std::shared_ptr<const DomainSet> Find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = sets_.find(name);
    return it == sets_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const DomainSet>> sets_;  // guarded by mutex_
};

}  // namespace pellora::proxycore::route
