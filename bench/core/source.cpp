#include "core/source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::bench {

Source::Source() {
  listen_fd_ = testing::ListenLoopback(64, port_);
  acceptor_ = std::thread([this] { Accept(); });
}

Source::Source(int listen_fd, uint16_t port) : listen_fd_(listen_fd), port_(port) {
  acceptor_ = std::thread([this] { Accept(); });
}

Source::~Source() {
  stop_ = true;
  acceptor_.join();
  close(listen_fd_);
  for (auto& t : writers_) t.join();
}

void Source::Accept() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) writers_.emplace_back(Write, fd, std::cref(stop_));
  }
}

void Source::Write(int fd, const std::atomic<bool>& stop) {
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::string chunk(64 * 1024, 'd');
  while (!stop) {
    ssize_t sent = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  close(fd);
}

}  // namespace pellora::bench
