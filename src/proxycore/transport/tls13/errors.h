#pragma once

// Why our TLS 1.3 client gave up, as error codes of their own category so
// that callers and logs can tell a refused certificate from a broken peer.

#include <boost/system/error_code.hpp>

namespace pellora::proxycore::transport::tls13 {

enum class Errc {
  kMalformed = 1,           // a server message or record that does not parse
  kUnexpectedMessage,       // a message out of the handshake's order
  kUnsupported,             // the server chose what this client cannot do
  kCertificateRefused,      // the chain or the name did not verify
  kBadSignature,            // CertificateVerify does not match the certificate
  kBadFinished,             // the server's Finished does not match the transcript
  kBadRecord,               // a record that does not decrypt
  kAlert,                   // the server sent a fatal alert
  kServerNotAuthenticated,  // a REALITY server did not prove the shared key
};

const boost::system::error_category& Category();
inline boost::system::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace pellora::proxycore::transport::tls13

template <>
struct boost::system::is_error_code_enum<pellora::proxycore::transport::tls13::Errc> : std::true_type {};
