#pragma once

// The server's proof of identity in a TLS 1.3 handshake: its certificate
// chain, checked against the same trust store and with the same name rules
// as the OpenSSL transport (tls_context.h), and its CertificateVerify
// signature over the transcript.

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::proxycore::transport::tls13 {

// True when `chain` (DER, leaf first) leads from a server certificate for
// `name` (host name, whole labels only, or an IP literal) to a CA of
// `store`, with `params` (the OpenSSL context's) applied.
bool VerifyCertificateChain(X509_STORE* store, const X509_VERIFY_PARAM* params, const std::vector<std::string>& chain,
                            const std::string& name);

// True when `signature` under `scheme` is the leaf key's signature of the
// server's CertificateVerify content for `transcript_hash`. Only the TLS 1.3
// schemes are accepted: ECDSA on its own curve, RSA-PSS and Ed25519.
bool VerifyServerSignature(std::string_view leaf_der, uint16_t scheme, std::string_view signature,
                           std::string_view transcript_hash);

}  // namespace pellora::proxycore::transport::tls13
