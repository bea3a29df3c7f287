#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::testing {

namespace {

const char* const kV2RayProtocols[] = {"vmess", "vless", "trojan"};
const char* const kV2RayLayers[] = {"tcp", "tls", "ws", "wss"};
const char* const kCiphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};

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
  return StartV2Ray(error) && StartRelays(error) && StartShadowsocks(error) && StartSocks(error);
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
  json::Value entry = {{"name", name},
                       {"type", combo.protocol},
                       {"server", "127.0.0.1"},
                       {"port", ports_.at(ComboName(combo))},
                       {"udp", combo.udp}};
  const std::string& layer = combo.layer;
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

}  // namespace pellora::testing
