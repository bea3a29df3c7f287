#include "core/load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

Sink::Sink() {
  listen_fd_ = testing::ListenLoopback(512, port_);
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

int Socks5Connect(uint16_t proxy_port, uint16_t target_port) {
  int fd = testing::ConnectLoopback(proxy_port);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const char greeting[] = {5, 1, 0};
  char answer[10];
  const char request[] = {
      5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(target_port >> 8), static_cast<char>(target_port & 0xff)};
  if (send(fd, greeting, 3, MSG_NOSIGNAL) != 3 || !ReadExactly(fd, answer, 2) || answer[1] != 0 ||
      send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request || !ReadExactly(fd, answer, 10) ||
      answer[1] != 0) {
    close(fd);
    return -1;
  }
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
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = Socks5Connect(proxy_port, sink.port());
    if (fd >= 0) fds.push_back(fd);
  }
  if (fds.size() != static_cast<std::size_t>(streams)) {
    for (int fd : fds) close(fd);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every upstream connection is set up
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
  for (int fd : fds) close(fd);
  return static_cast<double>(after - before) / std::chrono::duration<double>(elapsed).count();
}

double DownloadThroughput(uint16_t proxy_port, uint16_t source_port, int streams, std::chrono::milliseconds duration) {
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = Socks5Connect(proxy_port, source_port);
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
  uint64_t before = received.load();
  std::this_thread::sleep_until(until);
  uint64_t after = received.load();
  for (auto& r : readers) r.join();
  for (int fd : fds) close(fd);
  return static_cast<double>(after - before) / std::chrono::duration<double>(duration).count();
}

}  // namespace pellora::bench
