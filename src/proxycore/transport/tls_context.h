#pragma once

// Client TLS settings of one outbound and the OpenSSL context built from
// them. Verification is on unless the entry says "skip-cert-verify": the
// peer's chain must lead to the system store or to the extra trusted
// bundle, and its certificate must match the server name.

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "proxycore/transport/tls13/reality.h"

namespace pellora::proxycore::transport {

struct TlsOptions {
  std::string server_name;  // SNI and the name verified; the server when empty
  bool skip_verify = false;
  std::vector<std::string> alpn;
  std::string trusted_ca_file;  // PEM bundle trusted besides the system store
  // A browser whose ClientHello our own TLS 1.3 client copies
  // ("client-fingerprint"); empty: the OpenSSL transport.
  std::string fingerprint;
  // The REALITY server's key ("reality-opts"); needs a fingerprint.
  std::optional<tls13::RealityKey> reality;
};

// A context for client connections with `options`; fails when the trusted
// bundle cannot be loaded.
Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsClientContext(const TlsOptions& options);

// Sets the name sent as SNI and the name (whole labels only, no partial
// wildcards) or, for an IP literal, the address the certificate must carry.
// False when OpenSSL refuses the name.
bool SetTlsPeerName(SSL* ssl, const std::string& name);

}  // namespace pellora::proxycore::transport
