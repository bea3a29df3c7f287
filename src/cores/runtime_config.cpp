/*
 * Assembles the core's final configuration text from a pick and the connection's options. A base
 * comes from BridgeBase for AmneziaWG or from TranslatedBase otherwise, and RuntimeConfig copies
 * chosen members from it, then adds listeners, TUN, DNS and rules. AddExclusions fills both the
 * TUN object and the rule list, so it runs before either is stored in the configuration. Each step
 * can end the build with its own error, and text is produced only once all checks have passed.
 */
#include "cores/runtime_config.h"

#include <set>

#include "cores/ad_rules.h"
#include "cores/alternative_servers.h"
#include "cores/ip_address.h"
#include "cores/outbound_translation.h"
#include "cores/proxy_entry.h"
#include "cores/routing_rules.h"
#include "cores/runtime_sections.h"
#include "endpoints/endpoints.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kMaxAdapterBytes = 40;

// The base of an AmneziaWG pick: the one proxy is the AWG worker's SOCKS5
// bridge on loopback.
Result<json::Value> BridgeBase(const RuntimeOptions& o) {
  // The bridge password is held to the same minimum length as the controller secret.
  if (o.BridgePort < 1 || o.BridgePassword.size() < kMinSecretBytes) return Fail("invalid AWG bridge");
  json::Map bridge{{"name", "node"},       {"type", "socks5"},      {"server", "127.0.0.1"},
                   {"port", o.BridgePort}, {"username", "pellora"}, {"password", o.BridgePassword},
                   {"udp", true}};
  return json::Map{
      {"allow-lan", false},
      {"ipv6", false},
      {"log-level", "silent"},
      {"mode", "rule"},
      {"proxies", json::Value::array({json::Value(bridge)})},
      {"proxy-groups", json::Value::array({SelectGroup(json::Value::array({"node"}))})},
  };
}

// The base of any other pick: the translation of its own configuration.
Result<json::Value> TranslatedBase(const platform::Pick& pick, const RuntimeOptions& o) {
  auto text = MihomoConfig(pick.Config, o.Secret, o.BlockAds);
  if (!text) return Fail(text.error());
  // The text is parsed back into an object because RuntimeConfig copies single members out of it.
  auto base = json::Parse(*text);
  if (!base || !base->is_object()) return Fail("invalid generated config");
  return std::move(*base);
}

// A member missing from the source leaves the target untouched; the AWG base, for one, has no
// "rule-providers".
void CopyMember(const json::Value& from, json::Map& to, const char* name) {
  if (auto it = from.find(name); it != from.end()) to[name] = *it;
}

// The bridge endpoint and, in TUN mode, the bypass addresses: route
// exclusions and the matching direct rules, each address once.
Result<> AddExclusions(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& o,
                       const HostResolver& resolve, json::Map& tun, std::vector<std::string>& rules) {
  std::vector<std::string> excluded;
  // This part does not depend on TUN: a bridge endpoint gets its exclusion and direct rule in
  // either mode, and one that is not IPv4 fails the whole build.
  if (!o.BridgeEndpoint.empty()) {
    auto endpoint = DottedIPv4(o.BridgeEndpoint);
    if (!endpoint) return Fail("invalid AWG endpoint IPv4");
    excluded.push_back(*endpoint + "/32");
    // "no-resolve" keeps the core from looking up a domain name just to test it against this
    // address rule.
    rules.push_back("IP-CIDR," + *endpoint + "/32,DIRECT,no-resolve");
  }
  if (o.TUN) {
    // Starts with the bridge endpoint because tunBypassIPs returns it again; without this its rule
    // and exclusion would be written twice.
    std::set<std::string> seen(excluded.begin(), excluded.end());
    for (const auto& address : tunBypassIPs(ctx, pick, o, resolve)) {
      std::string cidr = address + "/32";
      if (!seen.insert(cidr).second) continue;
      excluded.push_back(cidr);
      rules.push_back("IP-CIDR," + cidr + ",DIRECT,no-resolve");
    }
  }
  if (!excluded.empty()) tun["route-exclude-address"] = excluded;
  return {};
}

}  // namespace

Result<std::string> RuntimeConfig(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& options) {
  return RuntimeConfig(ctx, pick, options, ResolveIPv4);
}

Result<std::string> RuntimeConfig(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& o,
                                  const HostResolver& resolve) {
  if (o.MixedPort < 1 || o.ControllerPort < 1 || o.Secret.size() < kMinSecretBytes) {
    return Fail("invalid runtime ports");
  }
  const bool awg = pick.Protocol == platform::kProtocolAmneziaWG;
  auto base = awg ? BridgeBase(o) : TranslatedBase(pick, o);
  if (!base) return Fail(base.error());

  json::Map config;
  // The placeholder ports, controller address and rules of the translated base are left behind
  // here and set afresh below.
  for (const char* name : {"allow-lan", "ipv6", "mode", "proxies", "proxy-groups"}) CopyMember(*base, config, name);
  // An AmneziaWG pick keeps the bridge as its one proxy. For others, the list and its group are
  // replaced together, since the group refers to proxies by name; with no usable alternatives the
  // base's own pair stays.
  if (!awg && !pick.Nodes.empty()) {
    auto alternatives = CollectAlternatives(pick, o.Secret);
    if (!alternatives.names.empty()) {
      config["proxies"] = std::move(alternatives.proxies);
      config["proxy-groups"] = json::Value::array({SelectGroup(std::move(alternatives.names))});
    }
  }
  config["log-level"] = o.TUN ? "debug" : "warning";
  config["bind-address"] = "127.0.0.1";
  config["mixed-port"] = o.MixedPort;
  config["external-controller"] = "127.0.0.1:" + std::to_string(o.ControllerPort);
  config["secret"] = o.Secret;
  config["find-process-mode"] = "off";

  json::Map tun = TunSection(o);
  // The first matching rule wins, so these stand ahead of the user's sites and applications, which
  // therefore cannot send the service's own names through the tunnel.
  std::vector<std::string> rules{"DOMAIN," + endpoints::ServiceDomain() + ",DIRECT",
                                 "DOMAIN," + endpoints::ServiceDnsHost() + ",DIRECT"};
  if (auto excluded = AddExclusions(ctx, pick, o, resolve, tun, rules); !excluded) return Fail(excluded.error());
  // Stores the section after AddExclusions has had its chance to add "route-exclude-address" to
  // it.
  config["tun"] = tun;
  config["dns"] = DnsSection(o.BlockAds);

  if (o.Global) {
    config["mode"] = "global";
    // Drops the direct rules gathered so far, but the route exclusions already stored in the TUN
    // section stay.
    rules = {"MATCH,PROXY"};
    CopyMember(*base, config, "rule-providers");
  } else {
    // Ad rejection comes before the site and application rules, so a blocked domain stays blocked
    // even when the user lists it or the application.
    if (o.BlockAds) {
      config["rule-providers"] = AdRuleProviders();
      rules.push_back(kAdRejectRule);
    }
    if (auto sites = AppendSiteRules(o, rules); !sites) return Fail(sites.error());
    // PROCESS-NAME rules need the core to find the process behind a connection, which the "off"
    // set earlier prevents. Without listed applications that lookup stays off.
    if (!o.Apps.empty()) config["find-process-mode"] = "strict";
    if (auto apps = AppendApplicationRules(o, rules); !apps) return Fail(apps.error());
    // Has to be last: MATCH takes everything, and rules after it would have no effect.
    rules.push_back(FinalRule(o));
  }
  config["rules"] = rules;

  // Applies with TUN off too, because TunSection writes the name in both cases. The limit counts
  // bytes, so a name with non-ASCII letters reaches it in fewer than 40 characters.
  if (o.Adapter.find_first_of("\r\n") != std::string::npos || o.Adapter.size() > kMaxAdapterBytes) {
    return Fail("invalid adapter name");
  }
  return json::Write(json::Value(config));
}

}  // namespace pellora::cores
