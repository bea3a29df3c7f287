#include "proxycore/outbound/support/test_certificate.h"

#include <cstdlib>

#include "proxycore/outbound/support/child_process.h"

namespace pellora::testing {

bool MakeTestCertificate(const std::string& dir, TestCertificate& out) {
  out.ca_file = dir + "/ca.pem";
  out.cert_file = dir + "/server.pem";
  out.key_file = dir + "/server.key";
  WriteFile(dir + "/server.ext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  std::string quiet = " >/dev/null 2>&1";
  std::string script =
      "cd '" + dir + "' && " +
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Pellora Test CA' "
      "-keyout ca.key -out ca.pem" +
      quiet + " && " +
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=localhost' "
      "-keyout server.key -out server.csr" +
      quiet + " && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile server.ext -out server.pem" +
      quiet;
  return std::system(script.c_str()) == 0;
}

}  // namespace pellora::testing
