#pragma once

// A throw-away CA and a server certificate it signed, made with the openssl
// command line for one test run: the certificate names "localhost" and
// 127.0.0.1.

#include <string>

namespace pellora::testing {

struct TestCertificate {
  std::string ca_file;    // PEM of the CA
  std::string cert_file;  // PEM of the server certificate
  std::string key_file;   // PEM of its key
};

// Writes the files into `dir`; false when openssl fails.
bool MakeTestCertificate(const std::string& dir, TestCertificate& out);

}  // namespace pellora::testing
