#pragma once

// A minimal TLS 1.3 server handshake for the test server: X25519, the first
// TLS 1.3 suite the client lists, one certificate whose key (Ed25519 or
// ECDSA P-256) signs the handshake, no ALPN, no tickets.
//
//   <- ClientHello (already read)
//   -> ServerHello ChangeCipherSpec {EncryptedExtensions Certificate
//      CertificateVerify Finished}
//   <- {Finished}

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "net/stream.h"
#include "proxycore/transport/tls13/tls13_stream.h"

namespace pellora::tools {

// Answers `hello` (the whole ClientHello message) on `tcp`; the
// application data stream, or null with `ec` set.
asio::awaitable<std::unique_ptr<proxycore::transport::tls13::Tls13Stream>> AcceptTls13(
    std::unique_ptr<net::Stream> tcp, const std::string& hello, const std::string& certificate_der,
    EVP_PKEY* signing_key, error_code& ec);

}  // namespace pellora::tools
