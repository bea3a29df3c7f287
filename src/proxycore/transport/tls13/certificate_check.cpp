#include "proxycore/transport/tls13/certificate_check.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <memory>

#include "wire/ip_address.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

struct FreeX509 {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;

// The stack holds pointers owned elsewhere: only the stack is freed.
struct FreeStack {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

X509Ptr ParseDer(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (cert && data != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return nullptr;
  return cert;
}

struct Scheme {
  uint16_t id;
  int key_type;
  const char* curve;  // ECDSA only: the curve the scheme names
  const EVP_MD* (*md)();
  bool pss;
};

const Scheme kSchemes[] = {
    {0x0403, EVP_PKEY_EC, "prime256v1", &EVP_sha256, false}, {0x0503, EVP_PKEY_EC, "secp384r1", &EVP_sha384, false},
    {0x0603, EVP_PKEY_EC, "secp521r1", &EVP_sha512, false},  {0x0804, EVP_PKEY_RSA, nullptr, &EVP_sha256, true},
    {0x0805, EVP_PKEY_RSA, nullptr, &EVP_sha384, true},      {0x0806, EVP_PKEY_RSA, nullptr, &EVP_sha512, true},
    {0x0809, EVP_PKEY_RSA_PSS, nullptr, &EVP_sha256, true},  {0x080a, EVP_PKEY_RSA_PSS, nullptr, &EVP_sha384, true},
    {0x080b, EVP_PKEY_RSA_PSS, nullptr, &EVP_sha512, true},  {0x0807, EVP_PKEY_ED25519, nullptr, nullptr, false},
};

bool KeyFits(const Scheme& scheme, EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != scheme.key_type) return false;
  if (!scheme.curve) return true;
  char group[64] = {};
  std::size_t size = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &size) == 1 && std::string_view(group) == scheme.curve;
}

std::string SignedContent(std::string_view transcript_hash) {
  std::string content(64, ' ');
  content += "TLS 1.3, server CertificateVerify";
  content.push_back('\0');
  content += transcript_hash;
  return content;
}

}  // namespace

bool VerifyCertificateChain(X509_STORE* store, const X509_VERIFY_PARAM* params, const std::vector<std::string>& chain,
                            const std::string& name) {
  if (chain.empty()) return false;
  X509Ptr leaf = ParseDer(chain[0]);
  if (!leaf) return false;
  std::unique_ptr<STACK_OF(X509), FreeStack> rest(sk_X509_new_null());
  std::vector<X509Ptr> owned;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    owned.push_back(ParseDer(chain[i]));
    if (!owned.back() || !sk_X509_push(rest.get(), owned.back().get())) return false;
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf.get(), rest.get()) != 1) return false;
  // What OpenSSL's own client does: the server purpose, the context's
  // parameters, then the name.
  X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
  X509_VERIFY_PARAM* verify = X509_STORE_CTX_get0_param(ctx.get());
  if (params) X509_VERIFY_PARAM_set1(verify, params);
  if (wire::ParseIp(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(verify, name.c_str()) != 1) return false;
  } else {
    X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(verify, name.c_str(), name.size()) != 1) return false;
  }
  return X509_verify_cert(ctx.get()) == 1;
}

bool VerifyServerSignature(std::string_view leaf_der, uint16_t scheme_id, std::string_view signature,
                           std::string_view transcript_hash) {
  const Scheme* scheme = nullptr;
  for (const auto& candidate : kSchemes) {
    if (candidate.id == scheme_id) scheme = &candidate;
  }
  X509Ptr leaf = ParseDer(leaf_der);
  if (!scheme || !leaf) return false;
  EVP_PKEY* key = X509_get0_pubkey(leaf.get());
  if (!key || !KeyFits(*scheme, key)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, scheme->md ? scheme->md() : nullptr, nullptr, key) != 1) {
    return false;
  }
  if (scheme->pss && (EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                      EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return false;
  }
  std::string content = SignedContent(transcript_hash);
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
}

}  // namespace pellora::proxycore::transport::tls13
