#include "proxycore/config/config.h"

#include "wire/host_port.h"

namespace pellora::proxycore::config {
namespace {

bool ParseMode(std::string_view text, Mode& out) {
  if (text == "rule")
    out = Mode::kRule;
  else if (text == "global")
    out = Mode::kGlobal;
  else if (text == "direct")
    out = Mode::kDirect;
  else
    return false;
  return true;
}

bool ParseFindProcessMode(std::string_view text, FindProcessMode& out) {
  if (text == "off")
    out = FindProcessMode::kOff;
  else if (text == "strict")
    out = FindProcessMode::kStrict;
  else if (text == "always")
    out = FindProcessMode::kAlways;
  else
    return false;
  return true;
}

bool ReadPort(const json::Value& root, std::string_view key, uint16_t& out) {
  int64_t port = 0;
  const json::Value* member = json::Find(root, key);
  if (member == nullptr || !json::Read(*member, port) || port < 1 || port > 65535) return false;
  out = static_cast<uint16_t>(port);
  return true;
}

Result<> ReadTopLevel(const json::Value& root, Config& c) {
  std::string mode = "rule", find_process = "off", level = "warning", controller;
  json::Reader r(root);
  r.Field("allow-lan", c.allow_lan)
      .Field("bind-address", c.bind_address)
      .Field("external-controller", controller)
      .Field("secret", c.secret)
      .Field("mode", mode)
      .Field("find-process-mode", find_process)
      .Field("ipv6", c.ipv6)
      .Field("log-level", level)
      .Field("proxies", c.proxies)
      .Field("rules", c.rules);
  if (!r.ok()) return Fail("invalid config member type");
  if (!ParseMode(mode, c.mode)) return Fail("unknown mode");
  if (!ParseFindProcessMode(find_process, c.find_process_mode)) return Fail("unknown find-process-mode");
  if (!log::ParseLevel(level, c.log_level)) return Fail("unknown log-level");
  if (!ReadPort(root, "mixed-port", c.mixed_port)) return Fail("invalid mixed-port");
  if (!SplitHostPort(controller, c.controller_host, c.controller_port) || c.controller_port == 0) {
    return Fail("invalid external-controller");
  }
  if (c.secret.empty()) return Fail("missing secret");
  for (const json::Value& proxy : c.proxies) {
    if (!proxy.is_object()) return Fail("invalid proxies entry");
  }
  return {};
}

}  // namespace

bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port) {
  auto split = wire::ParseHostPort(text, {.listen = true});
  if (!split) return false;
  host = std::move(split->host);
  port = split->port;
  return true;
}

Result<Config> Parse(std::string_view text) {
  auto root = json::Parse(text);
  if (!root || !root->is_object()) return Fail("config is not a JSON object");
  Config c;
  if (auto top = ReadTopLevel(*root, c); !top) return Fail(top.error());
  if (const json::Value* dns = json::Find(*root, "dns")) {
    auto parsed = ParseDns(*dns);
    if (!parsed) return Fail(parsed.error());
    c.dns = std::move(*parsed);
  }
  if (const json::Value* tun = json::Find(*root, "tun")) {
    auto parsed = ParseTun(*tun);
    if (!parsed) return Fail(parsed.error());
    c.tun = std::move(*parsed);
  }
  if (const json::Value* providers = json::Find(*root, "rule-providers")) {
    auto parsed = ParseRuleProviders(*providers);
    if (!parsed) return Fail(parsed.error());
    c.rule_providers = std::move(*parsed);
  }
  if (const json::Value* groups = json::Find(*root, "proxy-groups")) {
    auto parsed = ParseProxyGroups(*groups);
    if (!parsed) return Fail(parsed.error());
    c.proxy_groups = std::move(*parsed);
  }
  return c;
}

}  // namespace pellora::proxycore::config
