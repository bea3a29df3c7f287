// GET /proxies, GET /proxies/{name}, PUT /proxies/{group}.

#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {
namespace {

json::Value HistoryJson(const runtime::Runtime& rt, const std::string& name) {
  json::Value list = json::Value::array();
  for (const policy::DelayRecord& r : rt.proxies.History(name)) {
    list.push_back(json::Value(json::Map{{"time", r.time}, {"delay", r.delay}}));
  }
  return list;
}

std::optional<json::Value> ProxyJson(const runtime::Runtime& rt, const std::string& name) {
  const auto& outbounds = rt.proxies.outbounds();
  if (auto it = outbounds.find(name); it != outbounds.end()) {
    json::Map entry{{"name", name},
                    {"type", std::string(it->second->type())},
                    {"udp", it->second->supports_udp()},
                    {"history", HistoryJson(rt, name)}};
    return json::Value(entry);
  }
  const auto& groups = rt.proxies.groups();
  if (auto it = groups.find(name); it != groups.end()) {
    json::Map entry{{"name", name},
                    {"type", "Selector"},
                    {"now", rt.proxies.Selected(name)},
                    {"all", it->second.members},
                    {"udp", true},
                    {"history", HistoryJson(rt, name)}};
    return json::Value(entry);
  }
  return std::nullopt;
}

}  // namespace

Response GetProxies(const runtime::Runtime& rt) {
  json::Map proxies;
  for (const auto& [name, outbound] : rt.proxies.outbounds()) proxies[name] = *ProxyJson(rt, name);
  for (const auto& [name, group] : rt.proxies.groups()) proxies[name] = *ProxyJson(rt, name);
  return Json(200, json::Value(json::Map{{"proxies", json::Value(proxies)}}));
}

Response GetProxy(const runtime::Runtime& rt, const std::string& name) {
  auto entry = ProxyJson(rt, name);
  if (!entry) return Message(404, "Resource not found");
  return Json(200, *entry);
}

Response PutProxy(runtime::Runtime& rt, const std::string& name, const std::string& body) {
  if (!rt.proxies.groups().contains(name)) {
    return rt.proxies.Has(name) ? Message(400, "Must be a Selector") : Message(404, "Resource not found");
  }
  std::string member;
  json::Value value;
  if (!json::Decode(body, value) || !value.is_object() || !json::Reader(value).Field("name", member).ok()) {
    return Message(400, "Body invalid");
  }
  if (!rt.proxies.Select(name, member)) return Message(400, "Selector update error: proxy not exist");
  return NoContent();
}

}  // namespace pellora::proxycore::api
