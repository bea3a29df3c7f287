#pragma once

// The rules engine: the first rule that matches a connection decides its
// policy. "global" mode sends everything to PROXY, "direct" mode to DIRECT.
// PROCESS-NAME looks the client up only when such a rule is reached, and
// only with find-process-mode other than "off".

#include <vector>

#include "proxycore/config/config.h"
#include "proxycore/outbound/outbound.h"
#include "proxycore/route/metadata.h"
#include "proxycore/route/rule.h"
#include "proxycore/route/rule_sets.h"

namespace pellora::proxycore::route {

struct Decision {
  std::string policy;
  std::string rule;     // type name of the rule that matched
  std::string payload;  // its payload
};

class Router {
 public:
  Router(std::vector<Rule> rules, config::Mode mode, config::FindProcessMode find_process, const RuleSets& rule_sets,
         net::ResolveFunction resolve);

  // Fills metadata.process when it looks the process up; a process already
  // named there (a datagram flow's known sender) is taken as found.
  asio::awaitable<Decision> Match(Metadata& metadata) const;

  const std::vector<Rule>& rules() const { return rules_; }

 private:
  bool MatchName(const Rule& rule, const std::string& host) const;

  std::vector<Rule> rules_;
  config::Mode mode_;
  config::FindProcessMode find_process_;
  const RuleSets& rule_sets_;
  net::ResolveFunction resolve_;
};

// Parses every rule line and checks that each RULE-SET names a provider;
// policies are checked by the caller against its proxy table.
Result<std::vector<Rule>> ParseRules(const config::Config& config);

}  // namespace pellora::proxycore::route
