#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::testing {

namespace {

const char* const kV2RayProtocols[] = {"vmess", "vless", "trojan"};
const char* const kV2RayLayers[] = {"tcp", "tls", "ws", "wss"};
const char* const kCiphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};

// The xhttp layers: "xhttp-<mode>" over HTTP/1.1 without TLS, "xhttps-<mode>"
// over TLS, where the server picks HTTP/2, "xhttps-h1-<mode>" over TLS with
// ALPN "http/1.1" only. Each has a server of its own that takes only that
// mode and HTTP version ("auto" stands for packet-up there).
struct XhttpLayer {
  const char* layer;
  const char* server_mode;
  const char* http;
};
const XhttpLayer kXhttpLayers[] = {
    {"xhttp-packet-up", "packet-up", "1.1"},   {"xhttp-stream-up", "stream-up", "1.1"},
    {"xhttp-stream-one", "stream-one", "1.1"}, {"xhttps-packet-up", "packet-up", "2"},
    {"xhttps-stream-up", "stream-up", "2"},    {"xhttps-stream-one", "stream-one", "2"},
    {"xhttps-auto", "packet-up", "2"},         {"xhttps-h1-packet-up", "packet-up", "1.1"},
};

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
  combos.push_back({"vless", "chrome-wss", true});
  combos.push_back({"vless", "reality", true});
  combos.push_back({"vless", "reality-vision", false});
  combos.push_back({"vless", "tls-vision", false});
  for (const XhttpLayer& xhttp : kXhttpLayers) combos.push_back({"vless", xhttp.layer, true});
  combos.push_back({"vless", "chrome-xhttps-stream-up", true});
  combos.push_back({"vless", "reality-xhttp", true});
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
  return StartV2Ray(error) && StartRelays(error) && StartReality(error) && StartXhttp(error) &&
         StartShadowsocks(error) && StartSocks(error);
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
        // HTTP/2 first, as a browser-facing server offers it.
        stream["tlsSettings"] = {
            {"certificates",
             json::Value::array({{{"certificateFile", certificate_.cert_file}, {"keyFile", certificate_.key_file}}})},
            {"alpn", json::Value::array({"h2", "http/1.1"})}};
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

bool ProxyServers::StartXhttp(std::string& error) {
  for (const XhttpLayer& xhttp : kXhttpLayers) {
    const std::string name = ComboName({"vless", xhttp.layer});
    const std::string log = dir_ + "/" + name + ".log";
    std::vector<std::string> argv = {"node",       PELLORA_XHTTP_SERVER,
                                     "--upstream", std::to_string(ports_.at("vless_tcp")),
                                     "--mode",     xhttp.server_mode,
                                     "--http",     xhttp.http,
                                     "--path",     "/xh/"};
    if (std::string(xhttp.layer).starts_with("xhttps")) {
      argv.insert(argv.end(), {"--cert", certificate_.cert_file, "--key", certificate_.key_file});
    }
    processes_.push_back(ChildProcess::Start(argv, log));
    auto port = WaitForLogLine(log, "listening ");
    if (!port) {
      error = "the xhttp server did not start:\n" + ReadFile(log);
      return false;
    }
    ports_[name] = static_cast<uint16_t>(std::stoi(*port));
  }
  // Behind REALITY: the REALITY server passes the tunnel's bytes on to an
  // xhttp server speaking HTTP/2 without TLS, where "auto" means stream-one.
  const std::string h2c_log = dir_ + "/xhttp-h2c.log";
  processes_.push_back(
      ChildProcess::Start({"node", PELLORA_XHTTP_SERVER, "--upstream", std::to_string(ports_.at("vless_tcp")), "--mode",
                           "stream-one", "--http", "2", "--h2c", "--path", "/xh/"},
                          h2c_log));
  auto h2c_port = WaitForLogLine(h2c_log, "listening ");
  const std::string reality_log = dir_ + "/reality-xhttp.log";
  if (h2c_port) {
    processes_.push_back(
        ChildProcess::Start({PELLORA_REALITY_SERVER, "--private-key", std::string(64, '7'), "--short-id", kShortId,
                             "--dest", std::to_string(ports_.at("vless_tls")), "--upstream", *h2c_port},
                            reality_log));
  }
  auto reality_port = h2c_port ? WaitForLogLine(reality_log, "listening ") : std::nullopt;
  if (!reality_port) {
    error = "the xhttp server behind REALITY did not start:\n" + ReadFile(h2c_log) + ReadFile(reality_log);
    return false;
  }
  ports_["vless_reality_xhttp"] = static_cast<uint16_t>(std::stoi(*reality_port));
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
  if (layer.starts_with("reality")) {
    entry["tls"] = true;
    entry["servername"] = "localhost";
    entry["reality-opts"] = {{"public-key", reality_public_key_}, {"short-id", kShortId}};
  }
  if (layer == "tls-vision") {
    entry["tls"] = true;
    entry["servername"] = "localhost";
  }
  if (layer.ends_with("vision")) entry["flow"] = "xtls-rprx-vision";
  if (layer.ends_with("xhttp")) {
    entry["network"] = "xhttp";
    entry["xhttp-opts"] = {{"host", "localhost"}, {"mode", "auto"}, {"path", "/xh"}};
  }
  if (layer.starts_with("reality") || layer.ends_with("vision")) return entry;
  bool tls = layer == "tls" || layer == "wss" || layer == "grpcs" || layer.starts_with("xhttps");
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
  if (layer.starts_with("xhttp")) {
    std::string mode = layer.substr(layer.find('-') + 1);
    if (mode.starts_with("h1-")) {
      mode = mode.substr(3);
      entry["alpn"] = json::Value::array({"http/1.1"});
    }
    entry["network"] = "xhttp";
    entry["xhttp-opts"] = {{"host", "localhost"}, {"mode", mode}, {"path", "/xh"}};
  }
  return entry;
}

std::string ProxyServers::VisionLog(const Combo& combo) const { return ReadFile(vision_logs_.at(ComboName(combo))); }

}  // namespace pellora::testing
