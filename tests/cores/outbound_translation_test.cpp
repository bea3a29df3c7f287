/*
 * Translates node configurations from JSON text with MihomoConfig and compares the exact text that
 * comes out. One test checks the complete output; the table test goes through EntryOf, which
 * reduces each result to its proxy entry or an error string, so good and bad inputs fit one table.
 * The last test covers configServers, which gathers server names from a configuration without
 * translating it.
 */
#include "cores/outbound_translation.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace pellora::cores {
namespace {

// The shortest length that MihomoConfig accepts, as SecretLength shows.
const std::string kSecret(24, 's');

// The one proxy entry of a translated configuration, written compactly.
std::string EntryOf(const std::string& config) {
  auto text = MihomoConfig(config, kSecret, false);
  // A proxy entry starts with a brace, so the prefix keeps an error from passing as one.
  if (!text) return "error: " + text.error().text();
  // The parse result is used unchecked, so this relies on MihomoConfig returning readable JSON
  // with at least one proxy.
  auto parsed = json::Parse(*text);
  return json::Write((*parsed)["proxies"][0]);
}

TEST(MihomoConfig, WritesTheWholeConfiguration) {
  // The direct outbound is passed over and the trojan one used. Port 443.9 loses its fraction and
  // becomes 443, and server_name feeds both servername and sni.
  auto text = MihomoConfig(
      R"({"outbounds":[{"type":"direct"},{"type":"trojan","server":"t.example","server_port":443.9,"password":"p",
          "transport":{"type":"ws","path":"/a<b>&c"},"tls":{"enabled":true,"server_name":"sni.example"}}]})",
      kSecret, true);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, R"({
  "allow-lan": false,
  "bind-address": "127.0.0.1",
  "external-controller": "127.0.0.1:0",
  "find-process-mode": "off",
  "ipv6": false,
  "log-level": "silent",
  "mixed-port": 0,
  "mode": "rule",
  "proxies": [
    {
      "name": "node",
      "network": "ws",
      "password": "p",
      "port": 443,
      "server": "t.example",
      "servername": "sni.example",
      "skip-cert-verify": false,
      "sni": "sni.example",
      "tls": true,
      "type": "trojan",
      "udp": true,
      "ws-opts": {
        "headers": null,
        "path": "/a\u003cb\u003e\u0026c"
      }
    }
  ],
  "proxy-groups": [
    {
      "name": "PROXY",
      "proxies": [
        "node"
      ],
      "type": "select"
    }
  ],
  "rule-providers": {
    "pellora-ads": {
      "behavior": "domain",
      "format": "text",
      "interval": 86400,
      "path": "./rules/pellora-ads.txt",
      "type": "http",
      "url": "https://pellora.localhost:8443/assets/dns/ad-domains.txt"
    }
  },
  "rules": [
    "RULE-SET,pellora-ads,REJECT",
    "MATCH,PROXY"
  ],
  "secret": "ssssssssssssssssssssssss",
  "tun": {
    "enable": false
  }
})");
}

// How absent values are treated depends on the field. Some are copied as null, such as the trojan
// password or the vmess alter_id, while a null vless uuid or a missing mieru password is an error,
// and an empty vless flow is left out. TLS needs the boolean true: the string "true" adds nothing.
// Type names are compared with letter case, so VLESS and the mieru transport tcp are refused.
TEST(MihomoConfig, ProtocolTransportAndTlsTables) {
  // Ports run from 1 to 65535 and must be numbers, so "443" is refused, and so is 0.5, whose whole
  // part is 0. With the server missing, wireguard reports the endpoint, because that check comes
  // before the protocol.
  struct Case {
    const char* name;
    const char* config;
    // Keys are in alphabetical order here too, because EntryOf keeps the order that MihomoConfig
    // wrote.
    const char* want;  // the entry, or "error: " and the text
  } cases[] = {
      {"vless without flow", R"({"type":"vless","server":"h","server_port":1,"uuid":"u","flow":""})",
       R"({"name":"node","port":1,"server":"h","type":"vless","udp":true,"uuid":"u"})"},
      {"vless with flow, reality and fingerprint",
       R"({"type":"vless","server":"h","server_port":1,"uuid":"u","flow":"xtls-rprx-vision",
           "tls":{"enabled":true,"server_name":"s","utls":{"fingerprint":"chrome"},"reality":{"enabled":true}}})",
       R"({"client-fingerprint":"chrome","flow":"xtls-rprx-vision","name":"node","port":1,)"
       R"("reality-opts":{"public-key":null,"short-id":null},"server":"h","servername":"s",)"
       R"("skip-cert-verify":false,"tls":true,"type":"vless","udp":true,"uuid":"u"})"},
      {"vless with null uuid", R"({"type":"vless","server":"h","server_port":1,"uuid":null})",
       "error: missing identity"},
      {"vmess copies alter_id and forces cipher auto",
       R"({"type":"vmess","server":"h","server_port":1,"uuid":7,"cipher":"none","alter_id":2.0})",
       R"({"alterId":2,"cipher":"auto","name":"node","port":1,"server":"h","type":"vmess","udp":true,"uuid":7})"},
      {"vmess without alter_id", R"({"type":"vmess","server":"h","server_port":1,"uuid":"u"})",
       R"({"alterId":null,"cipher":"auto","name":"node","port":1,"server":"h","type":"vmess","udp":true,"uuid":"u"})"},
      {"shadowsocks becomes ss", R"({"type":"shadowsocks","server":"h","server_port":1,"method":"aes-128-gcm"})",
       R"({"cipher":"aes-128-gcm","name":"node","password":null,"port":1,"server":"h","type":"ss","udp":true})"},
      {"tuic with tls gets sni",
       R"({"type":"tuic","server":"h","server_port":1,"uuid":"u","password":"p","tls":{"enabled":true}})",
       R"({"name":"node","password":"p","port":1,"server":"h","servername":null,"skip-cert-verify":false,)"
       R"("sni":null,"tls":true,"type":"tuic","udp":true,"uuid":"u"})"},
      {"tls enabled as a string enables nothing",
       R"({"type":"hysteria2","server":"h","server_port":1,"password":"p","tls":{"enabled":"true"}})",
       R"({"name":"node","password":"p","port":1,"server":"h","type":"hysteria2","udp":true})"},
      {"mieru without transport", R"({"type":"mieru","server":"h","server_port":1,"username":"a","password":"b"})",
       R"({"multiplexing":"MULTIPLEXING_LOW","name":"node","password":"b","port":1,"server":"h",)"
       R"("transport":"TCP","type":"mieru","udp":true,"username":"a"})"},
      {"mieru lower-case tcp", R"({"type":"mieru","server":"h","server_port":1,"username":"a","password":"b",
           "transport":"tcp"})",
       "error: unsupported Mieru transport"},
      {"mieru without password", R"({"type":"mieru","server":"h","server_port":1,"username":"a"})",
       "error: missing Mieru credentials"},
      {"grpc", R"({"type":"trojan","server":"h","server_port":1,"transport":{"type":"grpc","service_name":"g"}})",
       R"({"grpc-opts":{"grpc-service-name":"g"},"name":"node","network":"grpc","password":null,"port":1,)"
       R"("server":"h","type":"trojan","udp":true})"},
      {"xhttp", R"({"type":"trojan","server":"h","server_port":1,"transport":{"type":"xhttp","mode":"auto"}})",
       R"({"name":"node","network":"xhttp","password":null,"port":1,"server":"h","type":"trojan","udp":true,)"
       R"("xhttp-opts":{"host":null,"mode":"auto","path":null}})"},
      {"tcp transport and transport without type add nothing",
       R"({"type":"trojan","server":"h","server_port":1,"transport":{"type":"tcp"}})",
       R"({"name":"node","password":null,"port":1,"server":"h","type":"trojan","udp":true})"},
      {"h2 transport", R"({"type":"trojan","server":"h","server_port":1,"transport":{"type":"h2"}})",
       "error: unsupported transport"},
      {"transport type not a string", R"({"type":"trojan","server":"h","server_port":1,"transport":{"type":1}})",
       "error: unsupported transport"},
      {"unknown protocol", R"({"type":"wireguard","server":"h","server_port":1})",
       "error: unsupported protocol (adapter required)"},
      {"protocol compared exactly", R"({"type":"VLESS","server":"h","server_port":1,"uuid":"u"})",
       "error: unsupported protocol (adapter required)"},
      {"endpoint checked before protocol", R"({"type":"wireguard","server_port":1})", "error: invalid endpoint"},
      {"port as string", R"({"type":"trojan","server":"h","server_port":"443"})", "error: invalid endpoint"},
      {"port 65535", R"({"type":"trojan","server":"h","server_port":65535})",
       R"({"name":"node","password":null,"port":65535,"server":"h","type":"trojan","udp":true})"},
      {"port 65536", R"({"type":"trojan","server":"h","server_port":65536})", "error: invalid endpoint"},
      {"port 0.5", R"({"type":"trojan","server":"h","server_port":0.5})", "error: invalid endpoint"},
      {"line feed in server", R"({"type":"trojan","server":"h\n","server_port":1})", "error: invalid endpoint"},
      {"not an object", R"([{"type":"trojan"}])", "error: invalid outbound"},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryOf(c.config), c.want) << c.name;
}

TEST(MihomoConfig, SecretLength) {
  // A minimal valid trojan node, so only the length of the secret decides the result.
  const char* config = R"({"type":"trojan","server":"h","server_port":1})";
  auto short_secret = MihomoConfig(config, std::string(23, 's'), false);
  ASSERT_FALSE(short_secret);
  EXPECT_EQ(short_secret.error().text(), "controller secret too short");
  EXPECT_TRUE(MihomoConfig(config, std::string(24, 's'), false));
  // The secret is checked before the configuration is looked at.
  auto both_bad = MihomoConfig("not json", std::string(23, 's'), false);
  EXPECT_EQ(both_bad.error().text(), "controller secret too short");
}

// A non-empty server at the top level wins, and the proxies list then adds nothing. Otherwise each
// list element that is an object with a non-empty string as server adds it in order, so of the
// five elements in the first case only a and b remain. Servers under outbounds are not found, and
// a top-level array or empty text gives an empty list, not an error.
TEST(ConfigServers, TopLevelServerOrProxyList) {
  struct Case {
    const char* config;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"proxies":[{"server":"a"},{"server":""},5,{"server":"b"},{"server":1}]})", {"a", "b"}},
      {R"({"server":"x","proxies":[{"server":"y"}]})", {"x"}},
      {R"({"server":"","proxies":[{"server":"y"}]})", {"y"}},
      {R"({"outbounds":[{"server":"o"}]})", {}},
      {R"(["server"])", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(configServers(c.config), c.want) << c.config;
}

}  // namespace
}  // namespace pellora::cores
