#include "proxycore/transport/tls_context.h"

#include <openssl/ssl.h>

namespace pellora::proxycore {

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

}  // namespace pellora::proxycore
