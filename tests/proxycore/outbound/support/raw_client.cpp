#include "proxycore/outbound/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::testing {

RawClient::RawClient(uint16_t port) : fd_(ConnectLoopback(port)) {}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

uint16_t RawClient::local_port() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

void RawClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

std::string RawClient::Receive(std::size_t n) {
  std::string out;
  char buffer[4096];
  while (out.size() < n) {
    ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, got);
  }
  return out;
}

bool RawClient::ClosedByPeer(int seconds) {
  timeval limit{seconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  for (int i = 0; i < 1000; ++i) {  // drains at most ~4 MB of pending answer
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    if (got < 0) return errno == ECONNRESET;
  }
  return false;
}

bool RawClient::ClosedNow() {
  char byte = 0;
  ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

int RawClient::Socks5Connect(const std::string& host, uint16_t port) {
  if (!Send(std::string("\x05\x01\x00", 3)) || Receive(2) != std::string("\x05\x00", 2)) return -1;
  std::string request("\x05\x01\x00\x03", 4);
  request.push_back(static_cast<char>(host.size()));
  request += host;
  request.push_back(static_cast<char>(port >> 8));
  request.push_back(static_cast<char>(port & 0xff));
  if (!Send(request)) return -1;
  std::string reply = Receive(10);  // IPv4 bound address
  return reply.size() == 10 ? static_cast<uint8_t>(reply[1]) : -1;
}

}  // namespace pellora::testing
