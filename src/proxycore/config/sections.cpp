// The nested sections of config.json: "dns", "tun", "rule-providers" and
// "proxy-groups".

#include <algorithm>
#include <filesystem>

#include "proxycore/config/config.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::config {
namespace {

// A longer refresh interval would overflow the timers' clock; a year is as
// good as never.
constexpr int64_t kMaxRuleProviderInterval = 365 * 24 * 3600;

// What the user-space stack behind the adapter takes.
constexpr int64_t kMinTunMtu = 576;
constexpr int64_t kMaxTunMtu = 65535;

// A provider's file must stay inside the home folder.
bool IsInsideHome(const std::string& path) {
  std::filesystem::path p(path);
  if (p.empty() || p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

Result<Dns> ParseDns(const json::Value& value) {
  Dns d;
  json::Reader r(value);
  r.Field("enable", d.enable)
      .Field("enhanced-mode", d.enhanced_mode)
      .Field("fake-ip-filter", d.fake_ip_filter)
      .Field("fake-ip-range", d.fake_ip_range)
      .Field("ipv6", d.ipv6)
      .Field("listen", d.listen)
      .Field("nameserver", d.nameserver)
      .Field("proxy-server-nameserver", d.proxy_server_nameserver)
      .Field("respect-rules", d.respect_rules);
  if (!r.ok()) return Fail("invalid dns section");
  if (!d.enhanced_mode.empty() && d.enhanced_mode != "fake-ip" && d.enhanced_mode != "normal" &&
      d.enhanced_mode != "redir-host") {
    return Fail("unknown dns enhanced-mode");
  }
  std::string host;
  uint16_t port = 0;
  if (!d.listen.empty() && !SplitHostPort(d.listen, host, port)) return Fail("invalid dns listen");
  return d;
}

Result<Tun> ParseTun(const json::Value& value) {
  Tun t;
  json::Reader r(value);
  r.Field("enable", t.enable)
      .Field("auto-detect-interface", t.auto_detect_interface)
      .Field("auto-route", t.auto_route)
      .Field("device", t.device)
      .Field("dns-hijack", t.dns_hijack)
      .Field("inet4-address", t.inet4_address)
      .Field("mtu", t.mtu)
      .Field("route-exclude-address", t.route_exclude_address)
      .Field("stack", t.stack)
      .Field("strict-route", t.strict_route);
  if (!r.ok()) return Fail("invalid tun section");
  if (!t.enable) return t;
  // A Linux interface name: 1..15 bytes, no "/", no white space.
  const bool name_ok = !t.device.empty() && t.device.size() < 16 &&
                       t.device.find_first_of("/ \t\r\n:") == std::string::npos && t.device != "." && t.device != "..";
  if (!name_ok) return Fail("invalid tun device");
  if (t.mtu < kMinTunMtu || t.mtu > kMaxTunMtu) return Fail("invalid tun mtu");
  auto address = t.inet4_address.empty() ? std::nullopt : wire::ParseIpPrefix(t.inet4_address.front());
  if (!address || !address->address.is4 || address->bits < 8 || address->bits > 30) {
    return Fail("invalid tun inet4-address");
  }
  for (const std::string& entry : t.route_exclude_address) {
    if (!wire::ParseIpPrefix(entry)) return Fail("invalid tun route-exclude-address");
  }
  return t;
}

Result<std::vector<RuleProvider>> ParseRuleProviders(const json::Value& value) {
  std::vector<RuleProvider> out;
  if (value.is_null()) return out;
  if (!value.is_object()) return Fail("invalid rule-providers");
  for (const auto& [name, entry] : value.items()) {
    RuleProvider p;
    p.name = name;
    json::Reader r(entry);
    r.Field("type", p.type)
        .Field("behavior", p.behavior)
        .Field("format", p.format)
        .Field("path", p.path)
        .Field("url", p.url)
        .Field("interval", p.interval);
    if (!r.ok() || !entry.is_object()) return Fail("invalid rule-providers entry");
    if (p.type != "http" && p.type != "file") return Fail("unsupported rule-provider type");
    if (p.behavior != "domain") return Fail("unsupported rule-provider behavior");
    if (!p.format.empty() && p.format != "text") return Fail("unsupported rule-provider format");
    if (!IsInsideHome(p.path)) return Fail("rule-provider path outside home");
    if (p.type == "http" && p.url.rfind("https://", 0) != 0) return Fail("rule-provider url must be https");
    if (p.interval < 0) return Fail("invalid rule-provider interval");
    p.interval = std::min(p.interval, kMaxRuleProviderInterval);
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<ProxyGroup>> ParseProxyGroups(const json::Value& value) {
  std::vector<ProxyGroup> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return Fail("invalid proxy-groups");
  for (const json::Value& entry : value) {
    ProxyGroup g;
    json::Reader r(entry);
    r.Field("name", g.name).Field("type", g.type).Field("proxies", g.proxies);
    if (!r.ok() || !entry.is_object() || g.name.empty()) return Fail("invalid proxy-groups entry");
    if (g.type != "select") return Fail("unsupported proxy-group type");
    if (g.proxies.empty()) return Fail("empty proxy-group");
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace pellora::proxycore::config
