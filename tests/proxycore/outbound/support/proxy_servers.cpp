#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::testing {

namespace {

const char* const kV2RayProtocols[] = {"vmess", "vless", "trojan"};
const char* const kV2RayLayers[] = {"tcp", "tls", "ws", "wss"};
const char* const kCiphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};

// kUuid without its dashes.
std::string UuidHex() {
  std::string hex;
  for (const char* c = ProxyServers::kUuid; *c; ++c) {
    if (*c != '-') hex.push_back(*c);
  }
  return hex;
}

json::Value Clients(const std::string& protocol) {
  if (protocol == "trojan") return json::Value::array({{{"password", ProxyServers::kPassword}}});
  if (protocol == "vmess") return json::Value::array({{{"id", ProxyServers::kUuid}, {"alterId", 0}}});
  return json::Value::array({{{"id", ProxyServers::kUuid}}});
}

}  // namespace

std::string ComboName(const Combo& combo) {
  std::string name = combo.protocol + "_" + combo.layer;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::vector<Combo> AllCombos() {
  std::vector<Combo> combos;
  for (const char* protocol : kV2RayProtocols) {
    for (const char* layer : {"tcp", "tls", "ws", "wss", "grpc", "grpcs"}) combos.push_back({protocol, layer, true});
  }
  combos.push_back({"trojan", "chrome-tls", true});
  combos.push_back({"vmess", "chrome-grpcs", true});
  combos.push_back({"vless", "reality", true});
  combos.push_back({"vless", "reality-vision", false});
  combos.push_back({"vless", "tls-vision", false});
  for (const char* cipher : kCiphers) combos.push_back({"ss", cipher, true});
  combos.push_back({"socks5", "microsocks", false});
  combos.push_back({"socks5", "dante", true});
  return combos;
}

bool ProxyServers::Start(const std::string& dir, std::string& error) {
  dir_ = dir;
  if (!MakeTestCertificate(dir, certificate_)) {
    error = "openssl could not make the test certificate";
    return false;
  }
  return StartV2Ray(error) && StartRelays(error) && StartReality(error) && StartShadowsocks(error) && StartSocks(error);
}

bool ProxyServers::StartV2Ray(std::string& error) {
  json::Value inbounds = json::Value::array();
  for (const char* protocol : kV2RayProtocols) {
    for (const char* layer : kV2RayLayers) {
      std::string l = layer;
      uint16_t port = FreePort();
      ports_[ComboName({protocol, layer})] = port;
      json::Value stream = {{"network", l == "ws" || l == "wss" ? "ws" : "tcp"}};
      if (l == "ws" || l == "wss") stream["wsSettings"] = {{"path", "/ws"}};
      if (l == "tls" || l == "wss") {
        stream["security"] = "tls";
        stream["tlsSettings"] = {{"certificates", json::Value::array({{{"certificateFile", certificate_.cert_file},
                                                                       {"keyFile", certificate_.key_file}}})}};
      }
      json::Value settings = {{"clients", Clients(protocol)}};
      if (std::string(protocol) == "vless") settings["decryption"] = "none";
      if (std::string(protocol) != "trojan") settings["udp"] = true;
      inbounds.push_back({{"listen", "127.0.0.1"},
                          {"port", port},
                          {"protocol", protocol},
                          {"settings", settings},
                          {"streamSettings", stream}});
    }
  }
  json::Value config = {{"log", {{"loglevel", "warning"}}},
                        {"inbounds", inbounds},
                        {"outbounds", json::Value::array({{{"protocol", "freedom"}}})}};
  std::string path = dir_ + "/v2ray.json";
  WriteFile(path, json::Write(config, json::Style::kIndented));
  processes_.push_back(ChildProcess::Start({"v2ray", "-config", path}, dir_ + "/v2ray.log"));
  for (const auto& [name, port] : ports_) {
    if (!WaitForTcpPort(port)) {
      error = "v2ray did not listen for " + name + ":\n" + ReadFile(dir_ + "/v2ray.log");
      return false;
    }
  }
  return true;
}

bool ProxyServers::StartRelays(std::string& error) {
  for (const char* protocol : kV2RayProtocols) {
    for (bool tls : {false, true}) {
      std::string layer = tls ? "grpcs" : "grpc";
      std::string log = dir_ + "/relay-" + protocol + "-" + layer + ".log";
      std::vector<std::string> argv = {"node",      PELLORA_GRPC_RELAY,
                                       "--target",  std::to_string(ports_.at(ComboName({protocol, "tcp"}))),
                                       "--service", std::string(protocol) + "-tunnel"};
      if (tls) argv.insert(argv.end(), {"--cert", certificate_.cert_file, "--key", certificate_.key_file});
      processes_.push_back(ChildProcess::Start(argv, log));
      auto port = WaitForLogLine(log, "listening ");
      if (!port) {
        error = "the gRPC relay did not start:\n" + ReadFile(log);
        return false;
      }
      ports_[ComboName({protocol, layer})] = static_cast<uint16_t>(std::stoi(*port));
    }
  }
  return true;
}

bool ProxyServers::StartReality(std::string& error) {
  const std::string log = dir_ + "/reality.log";
  processes_.push_back(ChildProcess::Start(
      {PELLORA_REALITY_SERVER, "--private-key", std::string(64, '7'), "--short-id", kShortId, "--dest",
       std::to_string(ports_.at("vless_tls")), "--upstream", std::to_string(ports_.at("vless_tcp"))},
      log));
  auto port = WaitForLogLine(log, "listening ");
  auto key = WaitForLogLine(log, "public-key ");
  if (!port || !key) {
    error = "the REALITY server did not start:\n" + ReadFile(log);
    return false;
  }
  ports_["vless_reality"] = static_cast<uint16_t>(std::stoi(*port));
  reality_public_key_ = *key;
  // The same server speaking VLESS itself (for the vision flow), once with
  // REALITY and once as a plain TLS server with the test certificate.
  const std::string uuid_hex = UuidHex();
  const std::vector<std::vector<std::string>> vision_servers = {
      {"--private-key", std::string(64, '7'), "--short-id", kShortId, "--dest", std::to_string(ports_.at("vless_tls")),
       "--uuid", uuid_hex},
      {"--cert", certificate_.cert_file, "--key", certificate_.key_file, "--uuid", uuid_hex},
  };
  const char* names[] = {"vless_reality_vision", "vless_tls_vision"};
  for (std::size_t i = 0; i < vision_servers.size(); ++i) {
    std::vector<std::string> argv = {PELLORA_REALITY_SERVER};
    argv.insert(argv.end(), vision_servers[i].begin(), vision_servers[i].end());
    std::string server_log = dir_ + "/" + names[i] + ".log";
    processes_.push_back(ChildProcess::Start(argv, server_log));
    auto vision_port = WaitForLogLine(server_log, "listening ");
    if (!vision_port) {
      error = std::string(names[i]) + " did not start:\n" + ReadFile(server_log);
      return false;
    }
    ports_[names[i]] = static_cast<uint16_t>(std::stoi(*vision_port));
    vision_logs_[names[i]] = server_log;
  }
  return true;
}

bool ProxyServers::StartShadowsocks(std::string& error) {
  for (const char* cipher : kCiphers) {
    uint16_t port = FreePort(true);
    ports_[ComboName({"ss", cipher})] = port;
    processes_.push_back(ChildProcess::Start(
        {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", kPassword, "-m", cipher, "-u"},
        dir_ + "/ss-" + cipher + ".log"));
    if (!WaitForTcpPort(port)) {
      error = std::string("ss-server did not listen for ") + cipher;
      return false;
    }
  }
  return true;
}

bool ProxyServers::StartSocks(std::string& error) {
  uint16_t micro = FreePort();
  ports_["socks5_microsocks"] = micro;
  processes_.push_back(ChildProcess::Start(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(micro), "-u", "tester", "-P", kPassword},
      dir_ + "/microsocks.log"));
  uint16_t dante = FreePort();
  ports_["socks5_dante"] = dante;
  WriteFile(dir_ + "/danted.conf",
            "logoutput: stderr\n"
            "internal: 127.0.0.1 port = " +
                std::to_string(dante) +
                "\n"
                "external: 127.0.0.1\n"
                "clientmethod: none\n"
                "socksmethod: none\n"
                "user.privileged: root\n"
                "user.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate }\n"
                "socks pass { from: 0.0.0.0/0 to: 127.0.0.0/8 command: udpreply }\n");
  processes_.push_back(ChildProcess::Start(
      {"danted", "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid", "-N", "1"}, dir_ + "/danted.log"));
  if (!WaitForTcpPort(micro) || !WaitForTcpPort(dante)) {
    error = "microsocks or danted did not listen:\n" + ReadFile(dir_ + "/danted.log");
    return false;
  }
  return true;
}

json::Value ProxyServers::Entry(const Combo& combo, const std::string& name) const {
  // "chrome-<layer>": that layer through our own TLS client, Chrome's hello.
  const bool chrome = combo.layer.starts_with("chrome-");
  const std::string layer = chrome ? combo.layer.substr(7) : combo.layer;
  json::Value entry = {{"name", name},
                       {"type", combo.protocol},
                       {"server", "127.0.0.1"},
                       {"port", ports_.at(ComboName({combo.protocol, layer}))},
                       {"udp", combo.udp}};
  if (chrome) entry["client-fingerprint"] = "chrome";
  if (combo.protocol == "ss") {
    entry["cipher"] = layer;
    entry["password"] = kPassword;
    return entry;
  }
  if (combo.protocol == "socks5") {
    if (layer == "microsocks") {
      entry["username"] = "tester";
      entry["password"] = kPassword;
    }
    return entry;
  }
  if (combo.protocol == "trojan") {
    entry["password"] = kPassword;
  } else {
    entry["uuid"] = kUuid;
  }
  if (combo.protocol == "vmess") {
    entry["alterId"] = 0;
    entry["cipher"] = "auto";
  }
  if (layer == "reality" || layer == "reality-vision") {
    entry["tls"] = true;
    entry["servername"] = "localhost";
    entry["reality-opts"] = {{"public-key", reality_public_key_}, {"short-id", kShortId}};
  }
  if (layer == "tls-vision") {
    entry["tls"] = true;
    entry["servername"] = "localhost";
  }
  if (layer.ends_with("vision")) entry["flow"] = "xtls-rprx-vision";
  if (layer.starts_with("reality") || layer.ends_with("vision")) return entry;
  bool tls = layer == "tls" || layer == "wss" || layer == "grpcs";
  entry["tls"] = tls;
  if (tls) {
    // The server is named by address; the certificate is checked for the
    // name "localhost" it carries.
    entry[combo.protocol == "trojan" ? "sni" : "servername"] = "localhost";
    entry["skip-cert-verify"] = false;
  }
  if (layer == "ws" || layer == "wss") {
    entry["network"] = "ws";
    entry["ws-opts"] = {{"path", "/ws"}, {"headers", {{"Host", "localhost"}}}};
  }
  if (layer == "grpc" || layer == "grpcs") {
    entry["network"] = "grpc";
    entry["grpc-opts"] = {{"grpc-service-name", combo.protocol + "-tunnel"}};
  }
  return entry;
}

std::string ProxyServers::VisionLog(const Combo& combo) const { return ReadFile(vision_logs_.at(ComboName(combo))); }

}  // namespace pellora::testing
