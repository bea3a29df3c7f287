#include "proxycore/transport/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "wire/ip_address.h"

namespace pellora::proxycore::transport {

namespace ssl = boost::asio::ssl;

namespace {

// ALPN protocol list in wire form: each name prefixed by its length.
std::string AlpnWire(const std::vector<std::string>& names) {
  std::string wire;
  for (const auto& name : names) {
    if (name.empty() || name.size() > 255) continue;
    wire.push_back(static_cast<char>(name.size()));
    wire += name;
  }
  return wire;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> MakeTlsClientContext(const TlsOptions& options) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  if (options.skip_verify) {
    context->set_verify_mode(ssl::verify_none, ec);
  } else {
    context->set_verify_mode(ssl::verify_peer, ec);
    context->set_default_verify_paths(ec);
    if (!options.trusted_ca_file.empty()) {
      context->load_verify_file(options.trusted_ca_file, ec);
      if (ec) return Fail("trusted certificate bundle unreadable");
    }
  }
  std::string alpn = AlpnWire(options.alpn);
  if (!alpn.empty()) {
    SSL_CTX_set_alpn_protos(context->native_handle(), reinterpret_cast<const unsigned char*>(alpn.data()),
                            static_cast<unsigned>(alpn.size()));
  }
  return context;
}

bool SetTlsPeerName(SSL* ssl, const std::string& name) {
  if (wire::ParseIp(name)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
}

}  // namespace pellora::proxycore::transport
