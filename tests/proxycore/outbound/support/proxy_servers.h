#pragma once

// Real proxy servers from Debian, started on loopback for one test binary:
// one v2ray with a VMess, VLESS and Trojan inbound per stream layer (TCP,
// TLS, WebSocket, WebSocket over TLS), the gRPC relay (@grpc/grpc-js) in
// front of v2ray's TCP inbounds with and without TLS, ss-server for each
// AEAD cipher (TCP and UDP), microsocks (user/password, no UDP) and danted
// (UDP), and our REALITY test server (tools/reality-server) in front of
// v2ray's VLESS inbound, falling back to its TLS one, and serving VLESS
// with the vision flow itself behind REALITY and behind plain TLS, and our
// xhttp test server (tools/xhttp-server) in front of v2ray's VLESS inbound,
// one per mode and HTTP version. Entry() writes the "proxies" entry that
// reaches one of them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/test_certificate.h"

namespace pellora::testing {

// One protocol over one stream layer: protocol "vmess", "vless", "trojan"
// with layer "tcp", "tls", "ws", "wss", "grpc", "grpcs", or "chrome-" and
// a TLS layer (our own TLS client with Chrome's hello); "vless" with
// "reality", "reality-vision" or "tls-vision" (the flow xtls-rprx-vision,
// served by the same test server), "xhttp-<mode>" (HTTP/1.1),
// "xhttps-<mode>" (TLS, HTTP/2), "xhttps-h1-<mode>" (TLS, HTTP/1.1) or
// "reality-xhttp" (xhttp behind REALITY, mode "auto"); "ss" with the cipher
// as layer; "socks5" with layer "microsocks" or "dante".
struct Combo {
  std::string protocol;
  std::string layer;
  bool udp = false;  // the server relays UDP for this combination
};
std::string ComboName(const Combo& combo);

// Every combination the servers cover.
std::vector<Combo> AllCombos();

class ProxyServers {
 public:
  // Starts everything under `dir`; `error` names what did not come up.
  bool Start(const std::string& dir, std::string& error);

  json::Value Entry(const Combo& combo, const std::string& name) const;
  // What the VLESS server behind a vision combination has said so far.
  std::string VisionLog(const Combo& combo) const;
  const TestCertificate& certificate() const { return certificate_; }

  static constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  static constexpr const char* kPassword = "test-password";
  static constexpr const char* kShortId = "5eed";

 private:
  bool StartV2Ray(std::string& error);
  bool StartRelays(std::string& error);
  bool StartReality(std::string& error);
  bool StartXhttp(std::string& error);
  bool StartShadowsocks(std::string& error);
  bool StartSocks(std::string& error);

  std::string dir_;
  TestCertificate certificate_;
  std::map<std::string, uint16_t> ports_;  // by ComboName
  std::string reality_public_key_;
  std::map<std::string, std::string> vision_logs_;  // by ComboName
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

}  // namespace pellora::testing
