#pragma once

// The user's routing rules of the runtime configuration: sites, applications
// and the final rule.

#include <string>
#include <vector>

#include "base/error.h"
#include "cores/runtime_config.h"

namespace pellora::cores {

// Sites are trimmed and lower-cased in Unicode (SiteRuleName); empty ones are
// skipped. A site holding ",", "/", a blank or a line break, or longer than
// 253 bytes, fails with "invalid site rule" whatever SiteMode is. Rules are
// added only for the modes "direct" and "proxy".
Result<> AppendSiteRules(const RuntimeOptions& options, std::vector<std::string>& rules);

// Applications are executable file names taken as given; an empty name or one
// holding ",", "/", "\", a blank or a line break fails with "invalid
// application rule".
Result<> AppendApplicationRules(const RuntimeOptions& options, std::vector<std::string>& rules);

// "MATCH,DIRECT" when only listed applications or only listed sites use the
// tunnel, otherwise "MATCH,PROXY".
std::string FinalRule(const RuntimeOptions& options);

}  // namespace pellora::cores
