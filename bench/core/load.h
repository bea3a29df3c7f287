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
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Accept();
  // Joins the readers whose connection has ended (a run opens thousands).
  void JoinFinished();
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  std::vector<Reader> readers_;  // touched by the acceptor thread only until it is joined
};

// A SOCKS5 connection through the proxy client at `proxy_port` to
// 127.0.0.1:`target_port`; -1 on failure.
int Socks5Connect(uint16_t proxy_port, uint16_t target_port);

// Pushes data over `streams` parallel connections for `duration`; returns
// the bytes per second the sink received in that time.
double Throughput(uint16_t proxy_port, Sink& sink, int streams, std::chrono::milliseconds duration);

// Times SOCKS5 greetings (connect, offer "no authentication", read the
// proxy's choice) to the proxy client at `proxy_port`, one after another,
// `count` of them or as many as `limit` allows; milliseconds each.
std::vector<double> GreetingTimes(uint16_t proxy_port, int count, std::chrono::milliseconds limit);

// Reads what the Source at `source_port` sends over `streams` parallel
// connections; returns the bytes per second received in `duration`, counted
// after the streams are flowing.
double DownloadThroughput(uint16_t proxy_port, uint16_t source_port, int streams, std::chrono::milliseconds duration);

}  // namespace pellora::bench
