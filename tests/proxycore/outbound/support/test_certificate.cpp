#include "proxycore/outbound/support/test_certificate.h"

#include "support/test_ca.h"

namespace pellora::testing {

bool MakeTestCertificate(const std::string& dir, TestCertificate& out) {
  out.ca_file = dir + "/ca.pem";
  out.cert_file = dir + "/server.pem";
  out.key_file = dir + "/server.key";
  return testsupport::MakeTestnetCertificates(dir).has_value();
}

}  // namespace pellora::testing
