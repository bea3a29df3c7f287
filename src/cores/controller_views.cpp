// The controller's list answers: proxies, connections and rules.

#include "cores/controller.h"

namespace pellora::cores {
namespace {

// Holds one entry of the proxy table as decoded; Proxies uses the now member of the PROXY entry to
// find the selected node.
struct ProxyEntryAnswer {
  std::string name, type, now;
  std::vector<std::string> all;
};
bool Read(const json::Value& v, ProxyEntryAnswer& out) {
  return json::Reader(v)
      .Field("name", out.name)
      .Field("type", out.type)
      .Field("now", out.now)
      .Field("all", out.all)
      .ok();
}

struct ConnAnswer {
  std::string id, host, rule;
  std::vector<std::string> chains;
  uint64_t upload = 0, download = 0;
};
bool Read(const json::Value& v, ConnAnswer& out) {
  return json::Reader(v)
      .Field("id", out.id)
      .Field("host", out.host)
      .Field("rule", out.rule)
      .Field("chains", out.chains)
      .Field("upload", out.upload)
      .Field("download", out.download)
      .ok();
}

struct ConnectionsAnswer {
  uint64_t uploadTotal = 0, downloadTotal = 0;
  std::vector<ConnAnswer> connections;
};
bool Read(const json::Value& v, ConnectionsAnswer& out) {
  return json::Reader(v)
      .Field("uploadTotal", out.uploadTotal)
      .Field("downloadTotal", out.downloadTotal)
      .Field("connections", out.connections)
      .ok();
}

struct RuleAnswer {
  std::string type, payload, proxy;
};
bool Read(const json::Value& v, RuleAnswer& out) {
  return json::Reader(v).Field("type", out.type).Field("payload", out.payload).Field("proxy", out.proxy).ok();
}

// The member `name` of a decoded answer object; nullopt when the answer is
// not an object or the member is missing or null.
std::optional<json::Value> RequiredMember(std::string_view body, std::string_view name) {
  auto answer = json::Parse(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  const json::Value* member = json::Find(*answer, name);
  if (member == nullptr || member->is_null()) return std::nullopt;
  // Returns a copy, because the pointer refers into the local answer, which is destroyed on
  // return.
  return *member;
}

}  // namespace

// The member names written here form the output format, so renaming one changes what readers of
// the JSON receive.
void to_json(json::Value& out, const ProxyInfo& p) {
  out = json::Value::object();
  out["name"] = p.Name;
  out["type"] = p.Type;
  out["selected"] = p.Selected;
}

void to_json(json::Value& out, const ConnInfo& c) {
  out = json::Value::object();
  out["id"] = c.ID;
  out["host"] = c.Host;
  out["rule"] = c.Rule;
  out["chains"] = c.Chains;
  out["upload"] = c.Upload;
  out["download"] = c.Download;
}

// Works in two passes: the first decodes the whole table, the second builds the list. The
// selection is stored in the PROXY entry, which may come after the nodes it refers to, so it has
// to be known before any node is marked.
Result<std::vector<ProxyInfo>> Controller::Proxies(const Context& ctx) const {
  auto body = get(ctx, "/proxies");
  if (!body) return Fail(body.error());
  auto table = RequiredMember(*body, "proxies");
  if (!table || !table->is_object()) return Fail("invalid proxies response");
  std::map<std::string, ProxyEntryAnswer> entries;
  for (const auto& [key, value] : table->items()) {
    // The index operator creates the entry that Read then fills. One entry that cannot be read
    // fails the whole call rather than giving a shortened list.
    if (!Read(value, entries[key])) return Fail("invalid proxies response");
  }
  // Without a PROXY entry this is empty, and no proxy is marked as selected unless its own name is
  // empty too.
  std::string now = entries.contains("PROXY") ? entries["PROXY"].now : "";
  std::vector<ProxyInfo> out;
  for (const auto& [key, entry] : entries) {
    // PROXY is left out of the list only here, after its now member has been taken.
    if (key == "PROXY" || key == "DIRECT" || key == "REJECT") continue;
    // Falls back to the table key when the entry has no name. The selection is compared with this
    // final name, so with now set to b, an unnamed entry under key b is marked.
    std::string name = entry.name.empty() ? key : entry.name;
    out.push_back(ProxyInfo{name, entry.type, name == now});
  }
  return out;
}

// Fetches the connections and both totals in one answer, so the list and the counters come from
// the same request.
Result<ConnectionList> Controller::Connections(const Context& ctx) const {
  auto body = get(ctx, "/connections");
  if (!body) return Fail(body.error());
  ConnectionsAnswer answer;
  if (!json::Decode(*body, answer)) return Fail("invalid connections response");
  ConnectionList out{{}, answer.uploadTotal, answer.downloadTotal};
  for (auto& c : answer.connections) {
    // A connection without a host shows the last element of its chain: chains of a and b give b.
    // With both empty the host stays empty. This has to precede the next statement, which moves
    // the chains away.
    std::string host = c.host.empty() && !c.chains.empty() ? c.chains.back() : c.host;
    out.Connections.push_back(ConnInfo{c.id, host, c.rule, std::move(c.chains), c.upload, c.download});
  }
  return out;
}

// Flattens each rule to one line in the order of the answer. A missing or null rules member is an
// error, while an empty list gives an empty result.
Result<std::vector<std::string>> Controller::Rules(const Context& ctx) const {
  auto body = get(ctx, "/rules");
  if (!body) return Fail(body.error());
  auto list = RequiredMember(*body, "rules");
  std::vector<RuleAnswer> rules;
  if (!list || !json::Read(*list, rules)) return Fail("invalid rules response");
  std::vector<std::string> out;
  for (const auto& rule : rules) {
    // Skips a rule only when type and payload are both empty. One with a type alone stays and
    // keeps its empty middle field, as in MATCH,,PROXY.
    if (rule.type.empty() && rule.payload.empty()) continue;
    out.push_back(rule.type + "," + rule.payload + "," + rule.proxy);
  }
  return out;
}

}  // namespace pellora::cores
