#include "proxycore/transport/transport_options.h"

namespace pellora::proxycore::transport {

namespace {

// A string member, or "" when absent, null or not a string.
std::string StringMember(const json::Value& object, std::string_view name) {
  const json::Value* member = json::Find(object, name);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

bool Present(const json::Value& object, std::string_view name) {
  const json::Value* member = json::Find(object, name);
  if (!member || member->is_null()) return false;
  return !(member->is_string() && member->get<std::string>().empty());
}

Result<Network> ReadNetwork(const json::Value& proxy) {
  std::string network = StringMember(proxy, "network");
  if (network.empty() || network == "tcp") return Network::kTcp;
  if (network == "ws") return Network::kWebSocket;
  if (network == "grpc") return Network::kGrpc;
  if (network == "xhttp") return Network::kXhttp;
  return Fail("network \"" + network + "\" is not supported");
}

Result<WsOptions> ReadWsOptions(const json::Value& proxy) {
  WsOptions ws;
  const json::Value* opts = json::Find(proxy, "ws-opts");
  if (!opts || opts->is_null()) return ws;
  if (!opts->is_object()) return Fail("ws-opts is not an object");
  std::string path = StringMember(*opts, "path");
  if (!path.empty()) ws.path = path[0] == '/' ? path : "/" + path;
  if (const json::Value* headers = json::Find(*opts, "headers"); headers && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return Fail("ws-opts header is not a string");
      std::string text = value.get<std::string>();
      if (text.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos) {
        return Fail("ws-opts header is malformed");
      }
      ws.headers[name] = text;
    }
  }
  return ws;
}

bool HasLineBreakOrSpace(const std::string& text) { return text.find_first_of("\r\n ") != std::string::npos; }

Result<XhttpOptions> ReadXhttpOptions(const json::Value& proxy) {
  XhttpOptions xhttp;
  const json::Value* opts = json::Find(proxy, "xhttp-opts");
  if (!opts || opts->is_null()) return xhttp;
  if (!opts->is_object()) return Fail("xhttp-opts is not an object");
  xhttp.host = StringMember(*opts, "host");
  xhttp.path = StringMember(*opts, "path");
  if (HasLineBreakOrSpace(xhttp.host) || HasLineBreakOrSpace(xhttp.path)) return Fail("xhttp-opts is malformed");
  auto mode = xhttp::ParseMode(StringMember(*opts, "mode"));
  if (!mode) return Fail("xhttp-opts mode \"" + StringMember(*opts, "mode") + "\" is not supported");
  xhttp.mode = *mode;
  return xhttp;
}

// REALITY runs on our own TLS client, with Chrome's hello unless the entry
// names another browser.
Result<tls13::RealityKey> ReadRealityOptions(const json::Value& proxy, TransportOptions& options) {
  const json::Value* opts = json::Find(proxy, "reality-opts");
  if (!opts->is_object()) return Fail("reality-opts is not an object");
  if (options.network == Network::kWebSocket) return Fail("reality over WebSocket is not supported");
  if (options.tls_options.fingerprint.empty()) options.tls_options.fingerprint = "chrome";
  options.tls = true;
  return tls13::ParseRealityKey(StringMember(*opts, "public-key"), StringMember(*opts, "short-id"));
}

}  // namespace

Result<TransportOptions> ReadTransportOptions(const json::Value& proxy, bool tls_by_default) {
  TransportOptions options;
  options.tls = tls_by_default;
  auto network = ReadNetwork(proxy);
  if (!network) return Fail(network.error());
  options.network = *network;
  if (const json::Value* tls = json::Find(proxy, "tls"); tls && tls->is_boolean()) options.tls = tls->get<bool>();
  options.tls_options.server_name = StringMember(proxy, "servername");
  if (options.tls_options.server_name.empty()) options.tls_options.server_name = StringMember(proxy, "sni");
  if (const json::Value* skip = json::Find(proxy, "skip-cert-verify"); skip && skip->is_boolean()) {
    options.tls_options.skip_verify = skip->get<bool>();
  }
  options.tls_options.fingerprint = StringMember(proxy, "client-fingerprint");
  if (const json::Value* alpn = json::Find(proxy, "alpn"); alpn && alpn->is_array()) {
    for (const auto& name : *alpn) {
      if (name.is_string()) options.tls_options.alpn.push_back(name.get<std::string>());
    }
  }
  if (options.network == Network::kGrpc) options.tls_options.alpn = {"h2"};
  // A WebSocket upgrade is an HTTP/1.1 request: the server must not pick
  // HTTP/2, which a browser-shaped hello offers first.
  if (options.network == Network::kWebSocket && options.tls_options.alpn.empty()) {
    options.tls_options.alpn = {"http/1.1"};
  }
  // xhttp speaks HTTP/2 where the server picks it, HTTP/1.1 otherwise.
  if (options.network == Network::kXhttp && options.tls_options.alpn.empty()) {
    options.tls_options.alpn = {"h2", "http/1.1"};
  }
  if (Present(proxy, "reality-opts")) {
    auto reality = ReadRealityOptions(proxy, options);
    if (!reality) return Fail(reality.error());
    options.tls_options.reality = *reality;
  }
  auto ws = ReadWsOptions(proxy);
  if (!ws) return Fail(ws.error());
  options.ws = *ws;
  if (const json::Value* grpc = json::Find(proxy, "grpc-opts"); grpc && grpc->is_object()) {
    options.grpc.service_name = StringMember(*grpc, "grpc-service-name");
    if (options.grpc.service_name.find_first_of("/\r\n ") != std::string::npos) {
      return Fail("grpc-service-name is malformed");
    }
  }
  auto xhttp = ReadXhttpOptions(proxy);
  if (!xhttp) return Fail(xhttp.error());
  options.xhttp = *xhttp;
  return options;
}

}  // namespace pellora::proxycore::transport
