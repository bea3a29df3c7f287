/*
 * Builds a proxy list and a parallel name list from the nodes of one pick. CollectAlternatives
 * first orders pointers into the pick, so that must outlive the call, then passes each node
 * through NodeEntry, which translates and parses its configuration, and renames the entry to the
 * node's identifier.
 */
#include "cores/alternative_servers.h"

#include <set>

#include "cores/outbound_translation.h"

namespace pellora::cores {
namespace {

// The first proxy entry of the node's translated configuration.
std::optional<json::Value> NodeEntry(const platform::Node& node, const std::string& secret) {
  auto text = MihomoConfig(node.Config, secret, /*block_ads=*/false);
  if (!text) return std::nullopt;
  auto config = json::Parse(*text);
  if (!config || !config->is_object()) return std::nullopt;
  auto proxies = config->find("proxies");
  if (proxies == config->end() || !proxies->is_array() || proxies->empty() || !(*proxies)[0].is_object()) {
    return std::nullopt;
  }
  return (*proxies)[0];
}

}  // namespace

AlternativeProxies CollectAlternatives(const platform::Pick& pick, const std::string& secret) {
  std::vector<const platform::Node*> order;
  for (const auto& node : pick.Nodes) {
    if (node.ID == pick.ID) order.push_back(&node);
  }
  for (const auto& node : pick.Nodes) {
    if (node.ID != pick.ID) order.push_back(&node);
  }
  AlternativeProxies out;
  std::set<std::string> taken;
  for (const platform::Node* node : order) {
    // Counts accepted entries rather than nodes tried, so a node that fails to translate uses up
    // none of the 40 places.
    if (taken.size() >= kMaxAlternativeServers) break;
    if (node->ID.empty() || taken.contains(node->ID)) continue;
    auto entry = NodeEntry(*node, secret);
    if (!entry) continue;
    (*entry)["name"] = node->ID;
    out.proxies.push_back(std::move(*entry));
    out.names.push_back(node->ID);
    // Marked only after success, so a later node with the same identifier can still replace one
    // that failed.
    taken.insert(node->ID);
  }
  return out;
}

}  // namespace pellora::cores
