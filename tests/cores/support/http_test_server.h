#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS. Each
// connection carries one request, answered by the test's handler and closed.
// The handler runs on the connection's own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellora::testing {

struct HttpExchange {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool never_answer = false;  // hold the connection open until the server stops
};

struct TlsFiles {
  std::string certificate;  // PEM chain
  std::string key;
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpReply(const HttpExchange&)>;

  // Listens on 127.0.0.1:port (0 picks a free port); TLS when `tls` names a
  // certificate. Aborts the test binary when the port cannot be bound.
  HttpTestServer(uint16_t port, Handler handler, TlsFiles tls = {});
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<HttpExchange> received() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX*, when serving TLS
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;            // guards received_, connections_
  std::condition_variable stopped_;  // wakes connections that never answer
  std::vector<HttpExchange> received_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace pellora::testing
