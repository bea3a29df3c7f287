#pragma once

// The stream-layer options of one "proxies" entry: "network" ("tcp", "ws",
// "grpc", "xhttp"), "tls", "servername" / "sni", "skip-cert-verify", "alpn",
// "client-fingerprint", "reality-opts", "ws-opts", "grpc-opts" and
// "xhttp-opts". Options
// this core cannot honour (other networks, REALITY over WebSocket) make the
// entry unsupported.

#include <string>

#include "base/json.h"
#include "proxycore/transport/grpc_stream.h"
#include "proxycore/transport/tls_context.h"
#include "proxycore/transport/ws_stream.h"
#include "proxycore/transport/xhttp_stream.h"

namespace pellora::proxycore::transport {

enum class Network { kTcp, kWebSocket, kGrpc, kXhttp };

struct TransportOptions {
  Network network = Network::kTcp;
  bool tls = false;
  TlsOptions tls_options;
  WsOptions ws;
  GrpcOptions grpc;
  XhttpOptions xhttp;
};

// Reads the options of `proxy`; `tls_by_default` is the TLS setting when
// the entry has no boolean "tls". Fails with a short reason naming the
// option when the entry asks for something unsupported or malformed.
Result<TransportOptions> ReadTransportOptions(const json::Value& proxy, bool tls_by_default = false);

}  // namespace pellora::proxycore::transport
