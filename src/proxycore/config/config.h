#pragma once

// The core's configuration: the JSON object of config.json, one struct per
// section. Parsing checks types and the values the core cannot run with;
// the rule lines and proxy entries are checked by the router and the
// outbound factory that use them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::config {

enum class Mode { kRule, kGlobal, kDirect };
enum class FindProcessMode { kOff, kStrict, kAlways };

struct ProxyGroup {
  std::string name;
  std::string type;  // "select"
  std::vector<std::string> proxies;
};

struct RuleProvider {
  std::string name;
  std::string type;      // "http" or "file"
  std::string behavior;  // "domain"
  std::string format;    // "text"
  std::string path;      // relative to the home folder
  std::string url;
  int64_t interval = 0;  // seconds between refreshes, at most a year; 0 = never
};

struct Dns {
  bool enable = false;
  std::string enhanced_mode;  // "fake-ip" or "" / "normal"
  std::vector<std::string> fake_ip_filter;
  std::string fake_ip_range = "198.18.0.1/16";
  bool ipv6 = false;
  std::string listen;  // host:port; port 0 = no listener
  std::vector<std::string> nameserver;
  std::vector<std::string> proxy_server_nameserver;
  bool respect_rules = false;
};

// The TUN adapter. With "enable" the device name must be usable and the
// MTU, when given, within what the user-space stack takes; the adapter's
// own IPv4 address is the first of "inet4-address", by default one outside
// the fake-ip range, whose addresses must all lead into the adapter (in a
// prefix shared with the adapter, one would be its broadcast address).
// Each "route-exclude-address" entry is an IPv4 or IPv6 prefix.
struct Tun {
  bool enable = false;
  bool auto_detect_interface = false;
  bool auto_route = false;
  std::string device;
  std::vector<std::string> dns_hijack;
  std::vector<std::string> inet4_address = {"172.19.0.1/30"};
  int64_t mtu = 1500;
  std::vector<std::string> route_exclude_address;
  std::string stack;
  bool strict_route = false;
};

struct Config {
  bool allow_lan = false;
  std::string bind_address = "127.0.0.1";
  uint16_t mixed_port = 0;
  std::string controller_host;  // from "external-controller"
  uint16_t controller_port = 0;
  std::string secret;
  Mode mode = Mode::kRule;
  FindProcessMode find_process_mode = FindProcessMode::kOff;
  bool ipv6 = false;
  log::Level log_level = log::Level::kWarning;
  std::vector<json::Value> proxies;
  std::vector<ProxyGroup> proxy_groups;
  std::vector<RuleProvider> rule_providers;
  std::vector<std::string> rules;
  Dns dns;
  Tun tun;
};

// Parses and checks config.json. Errors name the offending key, e.g.
// "invalid mixed-port".
Result<Config> Parse(std::string_view text);

// Parsers of the sections, used by Parse.
Result<Dns> ParseDns(const json::Value& value);
Result<Tun> ParseTun(const json::Value& value);
Result<std::vector<RuleProvider>> ParseRuleProviders(const json::Value& value);
Result<std::vector<ProxyGroup>> ParseProxyGroups(const json::Value& value);

// A listen address, "host:port" (wire::ParseHostPort's listen rules): the
// port is required and may be 0, the host may be empty; IPv6 hosts in
// brackets.
bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port);

}  // namespace pellora::proxycore::config
