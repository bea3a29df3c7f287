// The assignment: which node a pick request gets, under the key's pool and
// the request's options, and the slot lease that comes with it.

#include <algorithm>
#include <random>

#include "base/token.h"
#include "service.h"

namespace pellora::emulator {
namespace {

bool HasTag(const NodeEntry& node, std::string_view tag) {
  return std::find(node.tags.begin(), node.tags.end(), tag) != node.tags.end();
}

std::vector<std::string> StringList(const json::Value& body, const char* name) {
  std::vector<std::string> out;
  if (auto* v = json::Find(body, name)) json::Read(*v, out);
  return out;
}

bool BoolMember(const json::Value& body, const char* name) {
  bool out = false;
  if (auto* v = json::Find(body, name)) json::Read(*v, out);
  return out;
}

std::string Protocol(const NodeEntry& node) {
  auto config = json::Parse(node.config);
  std::string type;
  if (config) {
    if (auto* v = json::Find(*config, "type")) json::Read(*v, type);
  }
  return type;
}

json::Value NodeJson(const NodeEntry& node) {
  return {{"subscription_id", node.id}, {"country", node.country}, {"config_json", node.config}, {"tags", node.tags}};
}

// Narrows `nodes` by the request's options, best country first.
std::vector<const NodeEntry*> Select(std::vector<const NodeEntry*> nodes, const json::Value& body) {
  const auto excluded = StringList(body, "exclude_services");
  const auto priority = StringList(body, "country_priority");
  const bool google = BoolMember(body, "require_google");
  const bool strict = BoolMember(body, "strict_countries");
  std::erase_if(nodes, [&](const NodeEntry* n) {
    const bool listed = std::find(priority.begin(), priority.end(), n->country) != priority.end();
    return (google && !HasTag(*n, "google")) || (strict && !priority.empty() && !listed) ||
           std::find(excluded.begin(), excluded.end(), n->service) != excluded.end();
  });
  std::string target;
  if (auto* v = json::Find(body, "target")) json::Read(*v, target);
  if (!target.empty() && target != "auto") {
    auto named = nodes;
    std::erase_if(named, [&](const NodeEntry* n) { return n->id != target && n->service != target; });
    if (!named.empty()) nodes = named;
  }
  auto rank = [&](const NodeEntry* n) {
    return std::find(priority.begin(), priority.end(), n->country) - priority.begin();
  };
  std::stable_sort(nodes.begin(), nodes.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
  return nodes;
}

const NodeEntry* Choose(const std::vector<const NodeEntry*>& nodes, bool random) {
  if (!random || nodes.size() < 2) return nodes.front();
  static std::mt19937 engine{std::random_device{}()};
  return nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(engine)];
}

}  // namespace

std::vector<const NodeEntry*> Service::pool(bool public_pool) const {
  std::vector<const NodeEntry*> out;
  for (const auto& node : world_.nodes) {
    if (!public_pool || node.in_public_pool) out.push_back(&node);
  }
  return out;
}

Reply Service::pick(const json::Value& body) {
  std::string key;
  if (auto* v = json::Find(body, "key")) json::Read(*v, key);
  auto admitted = admit(key, DeviceIDOf(body), true);
  if (auto* refused = std::get_if<Reply>(&admitted)) return *refused;
  const auto nodes = Select(pool(std::get<Grant>(admitted).public_pool), body);
  json::Value answer = {{"subscription_id", ""},
                        {"protocol", ""},
                        {"config_json", ""},
                        {"slot_token", ""},
                        {"country", ""},
                        {"service", ""},
                        {"fallback", ""},
                        {"provider_device", world_.provider_device},
                        {"servers", json::Value::array()}};
  if (nodes.empty()) {
    answer["fallback"] = "amnezia";
    return JsonReply(200, answer);
  }
  const NodeEntry& node = *Choose(nodes, BoolMember(body, "random"));
  const std::string slot = Token();
  slots_[slot] = Slot{key, DeviceIDOf(body), node.id, 0, 0, Clock::now() + world_.slot_ttl};
  answer["subscription_id"] = node.id;
  answer["protocol"] = Protocol(node);
  answer["config_json"] = node.config;
  answer["slot_token"] = slot;
  answer["country"] = node.country;
  answer["service"] = node.service;
  for (const NodeEntry* n : nodes) answer["servers"].push_back(NodeJson(*n));
  return JsonReply(200, answer);
}

}  // namespace pellora::emulator
