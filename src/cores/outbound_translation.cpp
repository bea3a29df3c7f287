/*
 * Turns one outbound into a core configuration and lists the servers a configuration names.
 * MihomoConfig decodes the outbound, checks its endpoint with ReadEndpoint, has ProxyEntry build
 * the proxy, and wraps that in fixed settings. RuntimeConfig later takes a few members from the
 * result and sets the rest itself. configServers works apart from this and feeds the TUN bypass
 * list.
 */
#include "cores/outbound_translation.h"

#include "base/json.h"
#include "cores/ad_rules.h"
#include "cores/proxy_entry.h"
#include "platform/decode_config.h"

namespace pellora::cores {
namespace {

struct Endpoint {
  std::string server;
  int port = 0;
};

// The outbound's "server" (a string without line breaks) and "server_port"
// (a number in 1..65535, fraction cut off).
std::optional<Endpoint> ReadEndpoint(const json::Value& outbound) {
  auto server = outbound.find("server");
  auto port = outbound.find("server_port");
  if (server == outbound.end() || !server->is_string()) return std::nullopt;
  const auto& host = server->get_ref<const std::string&>();
  if (host.empty() || host.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  if (port == outbound.end() || !port->is_number()) return std::nullopt;
  double number = port->get<double>();
  // The range is tested before the fraction is cut: 443.9 becomes 443, while 0.5 and 65535.5 are
  // refused. The cast below therefore gets a value that fits an int.
  if (number < 1 || number > 65535) return std::nullopt;
  return Endpoint{host, static_cast<int>(number)};
}

}  // namespace

Result<std::string> MihomoConfig(std::string_view config, std::string_view secret, bool block_ads) {
  // Tested before the outbound is decoded, so a short secret is the error reported even when the
  // configuration is invalid too.
  if (secret.size() < kMinSecretBytes) return Fail("controller secret too short");
  auto outbound = platform::DecodeConfig(config);
  if (!outbound) return Fail("invalid outbound");
  auto endpoint = ReadEndpoint(*outbound);
  if (!endpoint) return Fail("invalid endpoint");
  auto entry = ProxyEntry(*outbound, endpoint->server, endpoint->port);
  if (!entry) return Fail(entry.error());

  json::Map out{
      {"allow-lan", false},
      {"bind-address", "127.0.0.1"},
      {"external-controller", "127.0.0.1:0"},
      {"find-process-mode", "off"},
      {"ipv6", false},
      {"log-level", "silent"},
      {"mixed-port", 0},
      {"mode", "rule"},
      {"proxies", json::Value::array({json::Value(*entry)})},
      {"proxy-groups", json::Value::array({SelectGroup(json::Value::array({"node"}))})},
      {"rules", json::Value::array({"MATCH,PROXY"})},
      {"secret", std::string(secret)},
      {"tun", json::Map{{"enable", false}}},
  };
  if (block_ads) {
    out["rule-providers"] = AdRuleProviders();
    // Rules are tried in order and MATCH takes everything, so the reject rule has to stand before
    // it. It replaces the single rule set above.
    out["rules"] = json::Value::array({kAdRejectRule, "MATCH,PROXY"});
  }
  return json::Write(json::Value(out), json::Style::kIndented);
}

std::vector<std::string> configServers(std::string_view config) {
  std::vector<std::string> servers;
  auto parsed = json::Parse(config);
  if (!parsed || !parsed->is_object()) return servers;
  auto server = parsed->find("server");
  // A non-empty top-level "server" ends the search, and a "proxies" list beside it is not read. An
  // empty or non-string one falls through to that list.
  if (server != parsed->end() && server->is_string() && !server->get<std::string>().empty()) {
    servers.push_back(server->get<std::string>());
    return servers;
  }
  auto proxies = parsed->find("proxies");
  if (proxies == parsed->end() || !proxies->is_array()) return servers;
  // Unusable entries are skipped without giving up the rest. Repeated servers stay in the result;
  // tunBypassIPs drops the duplicates.
  for (const auto& proxy : *proxies) {
    if (!proxy.is_object()) continue;
    auto host = proxy.find("server");
    if (host != proxy.end() && host->is_string() && !host->get<std::string>().empty()) {
      servers.push_back(host->get<std::string>());
    }
  }
  return servers;
}

}  // namespace pellora::cores
