#include "core/client_configs.h"

namespace pellora::bench {
namespace {

json::Value V2RayServerSettings(const json::Value& entry) {
  const std::string type = entry["type"];
  json::Value address = {{"address", entry["server"]}, {"port", entry["port"]}};
  if (type == "ss") {
    address["method"] = entry["cipher"];
    address["password"] = entry["password"];
    return {{"servers", json::Value::array({address})}};
  }
  if (type == "trojan") {
    address["password"] = entry["password"];
    return {{"servers", json::Value::array({address})}};
  }
  json::Value user = {{"id", entry["uuid"]}};
  if (type == "vmess") {
    user["alterId"] = entry.value("alterId", 0);
    user["security"] = entry.value("cipher", "auto");
  } else {
    user["encryption"] = "none";
  }
  address["users"] = json::Value::array({user});
  return {{"vnext", json::Value::array({address})}};
}

json::Value V2RayOutbound(const json::Value& entry, const std::string& ca_file) {
  if (entry.is_null()) return {{"protocol", "freedom"}};
  const std::string type = entry["type"];
  json::Value outbound = {{"protocol", type == "ss" ? "shadowsocks" : type}, {"settings", V2RayServerSettings(entry)}};
  json::Value stream = {{"network", "tcp"}};
  if (entry.value("network", "") == "ws") {
    const json::Value& ws = entry["ws-opts"];
    stream["network"] = "ws";
    stream["wsSettings"] = {{"path", ws.value("path", "/")}, {"headers", ws.value("headers", json::Value::object())}};
  }
  if (entry.value("tls", false)) {
    json::Value ca = {{"usage", "verify"}, {"certificateFile", ca_file}};
    stream["security"] = "tls";
    stream["tlsSettings"] = {{"serverName", entry.value("sni", entry.value("servername", ""))},
                             {"certificates", json::Value::array({ca})}};
  }
  outbound["streamSettings"] = stream;
  return outbound;
}

}  // namespace

std::string CoreConfig(uint16_t mixed, uint16_t controller, const json::Value& entry) {
  json::Value c = json::Value::object();
  c["allow-lan"] = false;
  c["bind-address"] = "127.0.0.1";
  c["external-controller"] = "127.0.0.1:" + std::to_string(controller);
  c["find-process-mode"] = "off";
  c["ipv6"] = false;
  c["log-level"] = "warning";
  c["mixed-port"] = mixed;
  c["mode"] = "rule";
  c["proxies"] = json::Value::array();
  if (!entry.is_null()) c["proxies"].push_back(entry);
  const std::string target = entry.is_null() ? "DIRECT" : entry["name"].get<std::string>();
  c["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {target}}}};
  c["rules"] = {"MATCH,PROXY"};
  c["secret"] = kCoreSecret;
  c["tun"] = {{"enable", false}};
  return json::Write(c);
}

std::string V2RayConfig(uint16_t socks, const json::Value& entry, const std::string& ca_file, uint16_t http) {
  json::Value c = {{"log", {{"loglevel", "warning"}}},
                   {"inbounds",
                    {{{"listen", "127.0.0.1"},
                      {"port", socks},
                      {"protocol", "socks"},
                      {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
                   {"outbounds", {V2RayOutbound(entry, ca_file)}}};
  if (http != 0) {
    c["inbounds"].push_back({{"listen", "127.0.0.1"}, {"port", http}, {"protocol", "http"}});
  }
  return json::Write(c);
}

}  // namespace pellora::bench
