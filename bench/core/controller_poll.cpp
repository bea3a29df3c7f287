#include "core/controller_poll.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::bench {
namespace {

constexpr int kAnswerWaitMs = 2000;
constexpr std::size_t kMaxAnswer = 64 * 1024 * 1024;

// Sends one GET /connections and reads the answer to its end (the server
// closes the connection); empty when it fails or takes too long.
std::string Get(uint16_t port, const std::string& secret) {
  int fd = testing::ConnectLoopback(port);
  if (fd < 0) return {};
  const std::string request = "GET /connections HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
                              "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[64 * 1024];
    while (answer.size() < kMaxAnswer) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kAnswerWaitMs) <= 0) {
        answer.clear();
        break;
      }
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return answer;
}

}  // namespace

ControllerPoller::ControllerPoller(uint16_t port, std::string secret, std::chrono::milliseconds interval)
    : thread_([this, port, secret = std::move(secret), interval] { Run(port, secret, interval); }) {}

ControllerPoller::~ControllerPoller() {
  stop_ = true;
  thread_.join();
}

std::vector<double> ControllerPoller::AnswerTimes() const {
  std::lock_guard lock(mutex_);
  return times_;
}

void ControllerPoller::Run(uint16_t port, const std::string& secret, std::chrono::milliseconds interval) {
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = Get(port, secret);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (answer.starts_with("HTTP/1.1 200")) {
      std::lock_guard lock(mutex_);
      times_.push_back(took.count());
    }
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace pellora::bench
