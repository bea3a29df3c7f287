#pragma once

// Our TLS 1.3 client handshake over any byte stream, with a ClientHello
// shaped like a browser's:
//
//   -> ClientHello
//   <- ServerHello                  (X25519 or P-256; any other choice,
//                                    a HelloRetryRequest or TLS 1.2 fails)
//   <- {EncryptedExtensions} {Certificate} {CertificateVerify} {Finished}
//   -> ChangeCipherSpec {Finished}  (compatibility mode, as browsers do)
//
// Certificates are verified against the trust store of the OpenSSL
// context, exactly as that transport does, unless verification is skipped,
// or, for a REALITY server, by the key both sides derive; the
// CertificateVerify signature and the Finished MAC are always checked.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/stream.h"
#include "proxycore/transport/tls13/hello_shape.h"
#include "proxycore/transport/tls13/reality.h"
#include "proxycore/transport/tls13/tls13_stream.h"

namespace pellora::proxycore::transport::tls13 {

struct ClientSettings {
  const HelloShape* shape = nullptr;
  std::string server_name;        // SNI and the name verified
  std::vector<std::string> alpn;  // the shape's list when empty
  bool skip_verify = false;
  // The trust store and verification parameters (shared, kept alive).
  std::shared_ptr<asio::ssl::context> trust;
  // Set for a REALITY server: the hello carries the sealed session id and
  // only the certificate made for it is accepted (reality.h); the trust
  // store is not used.
  std::optional<RealityKey> reality;
};

// Runs the handshake within the handshake deadline; on failure `ec` is set
// and the stream is closed.
asio::awaitable<std::unique_ptr<Tls13Stream>> HandshakeTls13(std::unique_ptr<net::Stream> inner,
                                                             const ClientSettings& settings, error_code& ec);

}  // namespace pellora::proxycore::transport::tls13
