#pragma once

// The proxy entries of a pick's alternative servers.

#include <string>
#include <vector>

#include "base/json.h"
#include "platform/records.h"

namespace pellora::cores {

inline constexpr std::size_t kMaxAlternativeServers = 40;

struct AlternativeProxies {
  json::Value proxies = json::Value::array();  // entries named by subscription identifier
  json::Value names = json::Value::array();    // their names, in the same order
};

// One entry per usable node, at most 40: first the nodes whose identifier is
// the pick's, then the others, each in list order. Nodes without an
// identifier, with one already taken, or whose configuration does not
// translate are skipped silently.
AlternativeProxies CollectAlternatives(const platform::Pick& pick, const std::string& secret);

}  // namespace pellora::cores
