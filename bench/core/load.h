#pragma once

// The load side of the benchmark: a sink that counts what it receives and
// keeps connections open, and SOCKS5 clients that push bytes through a
// proxy client, or pull them from a Source, for a fixed time. Loopback only; every loop is bounded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace pellora::bench {

class Sink {
 public:
  Sink();
  ~Sink();
  uint16_t port() const { return port_; }
  uint64_t received() const { return received_.load(); }
  int open_connections() const { return open_.load(); }

 private:
  void Accept();
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  std::vector<std::thread> readers_;
};

// A SOCKS5 connection through the proxy client at `proxy_port` to
// 127.0.0.1:`target_port`; -1 on failure.
int Socks5Connect(uint16_t proxy_port, uint16_t target_port);

// Pushes data over `streams` parallel connections for `duration`; returns
// the bytes per second the sink received in that time.
double Throughput(uint16_t proxy_port, Sink& sink, int streams, std::chrono::milliseconds duration);

// Reads what the Source at `source_port` sends over `streams` parallel
// connections; returns the bytes per second received in `duration`, counted
// after the streams are flowing.
double DownloadThroughput(uint16_t proxy_port, uint16_t source_port, int streams, std::chrono::milliseconds duration);

}  // namespace pellora::bench
