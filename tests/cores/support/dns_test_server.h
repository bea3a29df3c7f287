#pragma once

// A plain DNS server on UDP 127.0.0.1 for tests. For every query the
// handler returns the datagrams to send back; a datagram may be sent from a
// second socket on another port, as an off-path spoofer would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellora::testing {

struct DnsDatagram {
  std::string bytes;
  bool from_other_port = false;
};

// An answer to `query`: its identifier and question, then one A record per
// address (name as a pointer to the question, TTL 60).
std::string DnsAnswer(std::string_view query, const std::vector<std::string>& ipv4s);
// The same answer with another identifier.
std::string DnsAnswerWithId(std::string_view query, const std::vector<std::string>& ipv4s, uint16_t id);

class DnsTestServer {
 public:
  using Handler = std::function<std::vector<DnsDatagram>(std::string_view query)>;

  DnsTestServer(uint16_t port, Handler handler);
  ~DnsTestServer();
  DnsTestServer(const DnsTestServer&) = delete;
  DnsTestServer& operator=(const DnsTestServer&) = delete;

  int queries() const { return queries_; }

 private:
  void Loop();

  Handler handler_;
  int socket_ = -1;
  int other_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

}  // namespace pellora::testing
