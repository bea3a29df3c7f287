// MakeOutbound: the "proxies" entry's "type" picks the protocol; anything
// this core cannot carry becomes a refusing outbound with the reason.

#include "proxycore/log/log.h"
#include "proxycore/outbound/outbound.h"
#include "proxycore/outbound/proxy_entry.h"
#include "proxycore/outbound/refusing_outbound.h"
#include "proxycore/outbound/shadowsocks/ss_outbound.h"
#include "proxycore/outbound/socks5/socks5_outbound.h"
#include "proxycore/outbound/trojan/trojan_outbound.h"
#include "proxycore/outbound/vless/vless_outbound.h"
#include "proxycore/outbound/vmess/vmess_outbound.h"
#include "proxycore/transport/tls13/hello_shape.h"

namespace pellora::proxycore::outbound {

namespace {

using Factory = Result<std::unique_ptr<Outbound>> (*)(const json::Value&, const ProxyEntry&, transport::TransportDialer,
                                                      const OutboundDeps&);

struct Protocol {
  std::string_view type;
  std::string_view label;  // the type the controller shows
  Factory make;            // null: known but not carried by this core
};

constexpr Protocol kProtocols[] = {
    {"socks5", "Socks5", &MakeSocks5Outbound},
    {"ss", "Shadowsocks", &MakeShadowsocksOutbound},
    {"trojan", "Trojan", &MakeTrojanOutbound},
    {"vless", "Vless", &MakeVlessOutbound},
    {"vmess", "Vmess", &MakeVmessOutbound},
    {"hysteria2", "Hysteria2", nullptr},
    {"hysteria", "Hysteria", nullptr},
    {"tuic", "Tuic", nullptr},
    {"mieru", "Mieru", nullptr},
    {"http", "Http", nullptr},
    {"ssr", "ShadowsocksR", nullptr},
    {"snell", "Snell", nullptr},
    {"wireguard", "WireGuard", nullptr},
    {"anytls", "AnyTLS", nullptr},
};

Result<std::unique_ptr<Outbound>> Build(const Protocol& protocol, const json::Value& proxy, const OutboundDeps& deps) {
  if (!protocol.make) return Fail("type \"" + std::string(protocol.type) + "\" is not supported");
  auto entry = ReadProxyEntry(proxy);
  if (!entry) return Fail(entry.error());
  // Trojan entries are TLS unless they say otherwise.
  auto options = transport::ReadTransportOptions(proxy, protocol.type == "trojan");
  if (!options) return Fail(options.error());
  options->tls_options.trusted_ca_file = deps.trusted_ca_file;
  std::string& fingerprint = options->tls_options.fingerprint;
  // The vision flow leaves TLS mid-stream, which only our own client allows.
  if (StringMember(proxy, "flow") == "xtls-rprx-vision" && options->tls && fingerprint.empty()) fingerprint = "chrome";
  if (!fingerprint.empty() && !transport::tls13::IsKnownFingerprint(fingerprint)) {
    // REALITY needs our own client; anything else can use OpenSSL's.
    const bool reality = options->tls_options.reality.has_value();
    log::Warning("proxy \"" + StringMember(proxy, "name") + "\": client-fingerprint \"" + fingerprint +
                 (reality ? "\" is not known, using chrome's" : "\" is not known, using the default TLS client"));
    fingerprint = reality ? "chrome" : "";
  }
  auto dialer = transport::TransportDialer::Make(std::move(*options), entry->server, entry->port);
  if (!dialer) return Fail(dialer.error());
  return protocol.make(proxy, *entry, std::move(*dialer), deps);
}

}  // namespace

Result<std::unique_ptr<Outbound>> MakeOutbound(const json::Value& proxy, const OutboundDeps& deps) {
  if (!proxy.is_object()) return Fail("proxy entry is not an object");
  std::string name = StringMember(proxy, "name");
  if (name.empty()) return Fail("proxy without a name");
  std::string type = StringMember(proxy, "type");
  const Protocol* protocol = nullptr;
  for (const auto& candidate : kProtocols) {
    if (candidate.type == type) protocol = &candidate;
  }
  if (!protocol) {
    log::Warning("proxy \"" + name + "\": type \"" + type + "\" is not supported");
    return MakeRefusingOutbound(name, type.empty() ? "Unknown" : type, "type \"" + type + "\" is not supported");
  }
  auto outbound = Build(*protocol, proxy, deps);
  if (!outbound) {
    log::Warning("proxy \"" + name + "\" cannot be used: " + outbound.error().text());
    return MakeRefusingOutbound(name, std::string(protocol->label), outbound.error().text());
  }
  return outbound;
}

}  // namespace pellora::proxycore::outbound
