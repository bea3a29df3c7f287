// MakeOutbound: which entries become working outbounds, and that every
// entry the core cannot carry still becomes an outbound that refuses.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::outbound {
namespace {

json::Value Entry(std::string extra) {
  return json::Parse(R"({"name":"n","server":"127.0.0.1","port":1,)" + extra + "}").value();
}

TEST(MakeOutboundTest, SupportedEntriesGetTheirProtocol) {
  struct Case {
    std::string entry;
    std::string_view type;
    bool udp;
  } cases[] = {
      {R"("type":"socks5","udp":true)", "Socks5", true},
      {R"("type":"socks5","username":"u","password":"p","tls":true,"skip-cert-verify":true)", "Socks5", false},
      {R"("type":"ss","cipher":"aes-128-gcm","password":"p","udp":true)", "Shadowsocks", true},
      {R"("type":"ss","cipher":"chacha20-ietf-poly1305","password":"p")", "Shadowsocks", false},
      {R"("type":"trojan","password":"p","sni":"a.example","udp":true)", "Trojan", true},
      {R"("type":"trojan","password":"p","network":"ws","ws-opts":{"path":"/t","headers":{"Host":"h"}})", "Trojan",
       false},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"grpc",
          "grpc-opts":{"grpc-service-name":"svc"},"tls":true,"servername":"a.example","udp":true)",
       "Vless", true},
      {R"("type":"vmess","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"cipher":"auto",
          "flow":"","ws-opts":{"headers":null,"path":null},"network":"ws")",
       "Vmess", false},
      // A browser fingerprint picks our own TLS client; an unknown one
      // falls back to the OpenSSL transport.
      {R"("type":"vmess","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"client-fingerprint":"chrome")",
       "Vmess", false},
      {R"("type":"trojan","password":"p","client-fingerprint":"netscape")", "Trojan", false},
      // REALITY and the vision flow; vision carries no UDP.
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"udp":true,
          "reality-opts":{"public-key":"FMqeTTh7zPNXRuBAfaqsxrKKT4RF71pRWIlNuYPiQHA","short-id":"5eed"})",
       "Vless", true},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"udp":true,
          "flow":"xtls-rprx-vision")",
       "Vless", false},
  };
  OutboundDeps deps;
  for (const auto& c : cases) {
    auto outbound = MakeOutbound(Entry(c.entry), deps);
    ASSERT_TRUE(outbound) << c.entry;
    EXPECT_EQ((*outbound)->name(), "n");
    EXPECT_EQ((*outbound)->type(), c.type) << c.entry;
    EXPECT_EQ((*outbound)->supports_udp(), c.udp) << c.entry;
  }
}

TEST(MakeOutboundTest, UnsupportedEntriesRefuseConnections) {
  struct Case {
    std::string entry;
    std::string_view type;
  } cases[] = {
      {R"("type":"hysteria2","password":"p")", "Hysteria2"},
      {R"("type":"tuic","password":"p","uuid":"u")", "Tuic"},
      {R"("type":"mieru","username":"u","password":"p")", "Mieru"},
      {R"("type":"made-up")", "made-up"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision")", "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"network":"ws",
          "flow":"xtls-rprx-vision")",
       "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"flow":"xtls-rprx-direct")", "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"ws",
          "reality-opts":{"public-key":"FMqeTTh7zPNXRuBAfaqsxrKKT4RF71pRWIlNuYPiQHA","short-id":"5eed"})",
       "Vless"},
      {R"("type":"vless","uuid":"not-a-uuid")", "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"xhttp",
          "xhttp-opts":{"mode":"stream-down"})",
       "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","network":"xhttp",
          "xhttp-opts":{"path":"/a b"})",
       "Vless"},
      {R"("type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,
          "reality-opts":{"public-key":"k","short-id":"s"})",
       "Vless"},
      {R"("type":"vmess","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","cipher":"aes-128-cfb")", "Vmess"},
      {R"("type":"ss","cipher":"rc4-md5","password":"p")", "Shadowsocks"},
      {R"("type":"ss","cipher":"aes-128-gcm","password":"p","plugin":"obfs")", "Shadowsocks"},
      {R"("type":"ss","cipher":"aes-128-gcm","password":"p","network":"ws")", "Shadowsocks"},
      {R"("type":"trojan","password":"p","port":0)", "Trojan"},
      {R"("type":"trojan","password":"p","ws-opts":{"headers":{"X":"a\r\nb"}},"network":"ws")", "Trojan"},
      {R"("type":"socks5","network":"grpc")", "Socks5"},
  };
  asio::io_context io;
  OutboundDeps deps;
  for (const auto& c : cases) {
    auto outbound = MakeOutbound(Entry(c.entry), deps);
    ASSERT_TRUE(outbound) << c.entry;
    EXPECT_EQ((*outbound)->type(), c.type) << c.entry;
    EXPECT_FALSE((*outbound)->supports_udp());
    error_code tcp_ec, udp_ec;
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<bool> {
          const net::Target target{"example.com", 80};
          auto stream = co_await (*outbound)->DialTcp(target, tcp_ec);
          auto packets = co_await (*outbound)->DialUdp(udp_ec);
          co_return stream == nullptr&& packets == nullptr;
        },
        asio::use_future);
    io.restart();
    io.run();
    EXPECT_TRUE(done.get()) << c.entry;
    EXPECT_EQ(tcp_ec, asio::error::operation_not_supported) << c.entry;
    EXPECT_EQ(udp_ec, asio::error::operation_not_supported) << c.entry;
  }
}

TEST(MakeOutboundTest, OnlyANamelessOrNonObjectEntryFails) {
  OutboundDeps deps;
  EXPECT_FALSE(MakeOutbound(json::Parse(R"({"type":"ss"})").value(), deps));
  EXPECT_FALSE(MakeOutbound(json::Parse(R"([1])").value(), deps));
  EXPECT_TRUE(MakeOutbound(json::Parse(R"({"name":"x"})").value(), deps));
}

}  // namespace
}  // namespace pellora::proxycore::outbound
