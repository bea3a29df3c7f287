#pragma once

// The load side of the benchmarks: a sink that counts what it receives and
// keeps connections open, and clients (SOCKS5 through a proxy client, or
// any other way of connecting) that push bytes to it, or pull them from a
// Source, for a fixed time. Loopback or the benchmark's own network
// namespaces only; every loop is bounded.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pellora::bench {

class Sink {
 public:
  // On a loopback port of its own, or on `listen_fd` (listening on `port`).
  Sink();
  Sink(int listen_fd, uint16_t port);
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

// A connected TCP socket to the far end of a measurement, or -1.
using Connect = std::function<int()>;

struct Socks5Request {
  uint16_t proxy_port = 0;  // on 127.0.0.1
  std::array<uint8_t, 4> address = {127, 0, 0, 1};
  uint16_t port = 0;
  std::string user, password;  // username/password authentication unless empty
};

// A SOCKS5 connection through the proxy client to the request's address;
// -1 on failure.
int Socks5Connect(const Socks5Request& request);
// The same to 127.0.0.1:`target_port` without authentication.
int Socks5Connect(uint16_t proxy_port, uint16_t target_port);

// A plain TCP connection; -1 on failure.
int TcpConnect(const std::array<uint8_t, 4>& address, uint16_t port);

// Called on the measuring thread when the counted interval of a
// measurement opens and again when it closes: to read a process's CPU time
// over exactly that interval, say.
using IntervalEdge = std::function<void()>;

// Pushes data over `streams` parallel connections for `duration`; returns
// the bytes per second the sink received in that time.
double Throughput(const Connect& connect, Sink& sink, int streams, std::chrono::milliseconds duration,
                  const IntervalEdge& edge = nullptr);
double Throughput(uint16_t proxy_port, Sink& sink, int streams, std::chrono::milliseconds duration);

// Times SOCKS5 greetings (connect, offer "no authentication", read the
// proxy's choice) to the proxy client at `proxy_port`, one after another,
// `count` of them or as many as `limit` allows; milliseconds each.
std::vector<double> GreetingTimes(uint16_t proxy_port, int count, std::chrono::milliseconds limit);

// Reads what a Source sends over `streams` parallel connections; returns
// the bytes per second received in `duration`, counted after the streams
// are flowing.
double DownloadThroughput(const Connect& connect, int streams, std::chrono::milliseconds duration,
                          const IntervalEdge& edge = nullptr);
double DownloadThroughput(uint16_t proxy_port, uint16_t source_port, int streams, std::chrono::milliseconds duration);

// The middle of `runs` (at least one).
double Median(std::vector<double> runs);

}  // namespace pellora::bench
