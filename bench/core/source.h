#pragma once

// The far end of the download direction: a server that sends bytes
// to every connection it accepts until the peer goes or the source stops.
// Each send waits at most one second, so every writer ends soon after stop.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace pellora::bench {

class Source {
 public:
  // On a loopback port of its own, or on `listen_fd` (listening on `port`).
  Source();
  Source(int listen_fd, uint16_t port);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  uint16_t port() const { return port_; }

 private:
  void Accept();
  static void Write(int fd, const std::atomic<bool>& stop);
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> writers_;  // touched by the acceptor thread only until it is joined
};

}  // namespace pellora::bench
