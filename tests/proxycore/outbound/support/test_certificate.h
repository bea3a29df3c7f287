#pragma once

// A throw-away CA and a server certificate it signed, made for one test run
// by the testnet CA tool: the certificate names "localhost", 127.0.0.1, ::1
// and the testnet names.

#include <string>

namespace pellora::testing {

struct TestCertificate {
  std::string ca_file;    // PEM of the CA
  std::string cert_file;  // PEM of the server certificate
  std::string key_file;   // PEM of its key
};

// Writes the files into `dir`; false when they cannot be made.
bool MakeTestCertificate(const std::string& dir, TestCertificate& out);

}  // namespace pellora::testing
