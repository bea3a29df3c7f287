#include "proxycore/transport/tls13/errors.h"

#include <string>

namespace pellora::proxycore::transport::tls13 {

namespace {

class ErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tls13"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kMalformed:
        return "malformed tls message";
      case Errc::kUnexpectedMessage:
        return "unexpected tls message";
      case Errc::kUnsupported:
        return "server chose an unsupported tls parameter";
      case Errc::kCertificateRefused:
        return "server certificate refused";
      case Errc::kBadSignature:
        return "server certificate signature invalid";
      case Errc::kBadFinished:
        return "server finished invalid";
      case Errc::kBadRecord:
        return "tls record does not decrypt";
      case Errc::kAlert:
        return "tls alert from server";
      case Errc::kServerNotAuthenticated:
        return "server did not prove the reality key";
    }
    return "tls error";
  }
};

}  // namespace

const boost::system::error_category& Category() {
  static const ErrorCategory category;
  return category;
}

}  // namespace pellora::proxycore::transport::tls13
