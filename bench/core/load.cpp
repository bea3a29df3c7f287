#include "core/load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::bench {
namespace {

bool ReadExactly(int fd, char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

Sink::Sink() {
  listen_fd_ = testing::ListenLoopback(512, port_);
  acceptor_ = std::thread([this] { Accept(); });
}

Sink::Sink(int listen_fd, uint16_t port) : listen_fd_(listen_fd), port_(port) {
  acceptor_ = std::thread([this] { Accept(); });
}

Sink::~Sink() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  close(listen_fd_);
  acceptor_.join();
  for (auto& r : readers_) r.thread.join();
}

void Sink::JoinFinished() {
  std::erase_if(readers_, [](Reader& r) {
    if (!*r.done) return false;
    r.thread.join();
    return true;
  });
}

void Sink::Accept() {
  while (!stop_) {
    JoinFinished();
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++open_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    readers_.push_back({std::thread([this, fd, done] {
                          // Thousands of held connections each have a reader: a modest buffer.
                          std::vector<char> buffer(64 * 1024);
                          while (!stop_) {
                            pollfd p{fd, POLLIN, 0};
                            if (poll(&p, 1, 100) <= 0) continue;
                            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                            if (n <= 0) break;
                            received_ += static_cast<uint64_t>(n);
                          }
                          close(fd);
                          --open_;
                          *done = true;
                        }),
                        done});
  }
}

int Socks5Connect(const Socks5Request& r) {
  int fd = testing::ConnectLoopback(r.proxy_port);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const bool login = !r.user.empty();
  const std::string greeting = {5, 1, static_cast<char>(login ? 2 : 0)};
  const std::string credentials =
      std::string{1, static_cast<char>(r.user.size())} + r.user + static_cast<char>(r.password.size()) + r.password;
  const std::string request = {5,
                               1,
                               0,
                               1,
                               static_cast<char>(r.address[0]),
                               static_cast<char>(r.address[1]),
                               static_cast<char>(r.address[2]),
                               static_cast<char>(r.address[3]),
                               static_cast<char>(r.port >> 8),
                               static_cast<char>(r.port & 0xff)};
  char answer[10];
  const bool ok = SendAll(fd, greeting) && ReadExactly(fd, answer, 2) && answer[1] == greeting[2] &&
                  (!login || (SendAll(fd, credentials) && ReadExactly(fd, answer, 2) && answer[1] == 0)) &&
                  SendAll(fd, request) && ReadExactly(fd, answer, 10) && answer[1] == 0;
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

int Socks5Connect(uint16_t proxy_port, uint16_t target_port) {
  return Socks5Connect(Socks5Request{.proxy_port = proxy_port, .port = target_port});
}

int TcpConnect(const std::array<uint8_t, 4>& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, address.data(), 4);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::vector<double> GreetingTimes(uint16_t proxy_port, int count, std::chrono::milliseconds limit) {
  std::vector<double> times;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < count && std::chrono::steady_clock::now() < until; ++i) {
    auto start = std::chrono::steady_clock::now();
    int fd = testing::ConnectLoopback(proxy_port);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const char greeting[] = {5, 1, 0};
    char answer[2];
    bool ok = send(fd, greeting, 3, MSG_NOSIGNAL) == 3 && ReadExactly(fd, answer, 2) && answer[1] == 0;
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    close(fd);
    if (ok) times.push_back(took.count());
  }
  return times;
}

double Throughput(uint16_t proxy_port, Sink& sink, int streams, std::chrono::milliseconds duration) {
  return Throughput([&] { return Socks5Connect(proxy_port, sink.port()); }, sink, streams, duration);
}

double DownloadThroughput(uint16_t proxy_port, uint16_t source_port, int streams, std::chrono::milliseconds duration) {
  return DownloadThroughput([&] { return Socks5Connect(proxy_port, source_port); }, streams, duration);
}

double Throughput(const Connect& connect, Sink& sink, int streams, std::chrono::milliseconds duration,
                  const IntervalEdge& edge) {
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = connect();
    if (fd >= 0) fds.push_back(fd);
  }
  if (fds.size() != static_cast<std::size_t>(streams)) {
    for (int fd : fds) close(fd);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every upstream connection is set up
  if (edge) edge();
  auto start = std::chrono::steady_clock::now();
  auto until = start + duration;
  uint64_t before = sink.received();
  std::vector<std::thread> writers;
  for (int fd : fds) {
    writers.emplace_back([fd, until] {
      std::string chunk(64 * 1024, 'b');
      while (std::chrono::steady_clock::now() < until) {
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
    });
  }
  for (auto& w : writers) w.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  uint64_t after = sink.received();
  if (edge) edge();
  for (int fd : fds) close(fd);
  return static_cast<double>(after - before) / std::chrono::duration<double>(elapsed).count();
}

double DownloadThroughput(const Connect& connect, int streams, std::chrono::milliseconds duration,
                          const IntervalEdge& edge) {
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = connect();
    // One byte first: a client may hold the request header until it has
    // payload to send with it.
    if (fd >= 0 && send(fd, "g", 1, MSG_NOSIGNAL) == 1) fds.push_back(fd);
  }
  if (fds.size() != static_cast<std::size_t>(streams)) {
    for (int fd : fds) close(fd);
    return 0;
  }
  std::atomic<uint64_t> received{0};
  auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);  // the streams are flowing
  auto until = start + duration;
  std::vector<std::thread> readers;
  for (int fd : fds) {
    readers.emplace_back([fd, until, &received] {
      std::vector<char> buffer(256 * 1024);
      while (std::chrono::steady_clock::now() < until) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received += static_cast<uint64_t>(n);
      }
    });
  }
  std::this_thread::sleep_until(start);
  if (edge) edge();
  uint64_t before = received.load();
  std::this_thread::sleep_until(until);
  uint64_t after = received.load();
  if (edge) edge();
  for (auto& r : readers) r.join();
  for (int fd : fds) close(fd);
  return static_cast<double>(after - before) / std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace pellora::bench
