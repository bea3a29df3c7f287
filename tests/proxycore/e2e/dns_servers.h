#pragma once

// Two small DNS servers for the core's resolver, on loopback, each on a
// thread of its own: plain DNS over UDP and DNS over HTTPS (RFC 8484, POST
// application/dns-message, the given certificate). Both answer every A
// query with 127.0.0.1 and remember the names asked.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellora::testing {

class DnsServer {
 public:
  virtual ~DnsServer() = default;
  uint16_t port() const { return port_; }
  std::vector<std::string> names() const;

 protected:
  // The answer to one query message; empty when it is no query.
  std::string Answer(const std::string& query);
  uint16_t port_ = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;  // guarded by mutex_
};

std::unique_ptr<DnsServer> StartUdpDnsServer();
std::unique_ptr<DnsServer> StartDohServer(const std::string& cert_file, const std::string& key_file);

}  // namespace pellora::testing
