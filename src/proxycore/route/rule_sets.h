#pragma once

// The loaded contents of the rule providers, by provider name. A provider
// that has no good copy yet has no entry and matches nothing. Replaced
// whole on every successful refresh, so a failed refresh keeps the last
// good copy.

#include <map>
#include <memory>
#include <string>

#include "proxycore/route/domain_set.h"

namespace pellora::proxycore::route {

class RuleSets {
 public:
  void Replace(const std::string& name, std::shared_ptr<const DomainSet> set) { sets_[name] = std::move(set); }
  const DomainSet* Find(const std::string& name) const {
    auto it = sets_.find(name);
    return it == sets_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::shared_ptr<const DomainSet>> sets_;
};

}  // namespace pellora::proxycore::route
