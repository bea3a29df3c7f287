#include "cores/support/dns_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace pellora::testing {
namespace {

void PutWord(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

int BoundSocket(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::cerr << "dns test server: bind: " << std::strerror(errno) << "\n";
    std::abort();
  }
  return fd;
}

}  // namespace

std::string DnsAnswerWithId(std::string_view query, const std::vector<std::string>& ipv4s, uint16_t id) {
  std::string out;
  PutWord(out, id);
  PutWord(out, 0x8180);  // response, recursion desired and available
  PutWord(out, 1);
  PutWord(out, static_cast<uint16_t>(ipv4s.size()));
  PutWord(out, 0);
  PutWord(out, 0);
  out += query.substr(12);
  for (const auto& ip : ipv4s) {
    PutWord(out, 0xC00C);  // the question's name
    PutWord(out, 1);
    PutWord(out, 1);
    PutWord(out, 0);
    PutWord(out, 60);
    PutWord(out, 4);
    in_addr a{};
    ::inet_pton(AF_INET, ip.c_str(), &a);
    out.append(reinterpret_cast<const char*>(&a), 4);
  }
  return out;
}

std::string DnsAnswer(std::string_view query, const std::vector<std::string>& ipv4s) {
  uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(query[0]) << 8 | static_cast<uint8_t>(query[1]));
  return DnsAnswerWithId(query, ipv4s, id);
}

DnsTestServer::DnsTestServer(uint16_t port, Handler handler)
    : handler_(std::move(handler)), socket_(BoundSocket(port)), other_(BoundSocket(0)) {
  thread_ = std::thread([this] { Loop(); });
}

DnsTestServer::~DnsTestServer() {
  stopping_ = true;
  thread_.join();
  ::close(socket_);
  ::close(other_);
}

void DnsTestServer::Loop() {
  char buf[2048];
  while (!stopping_) {
    pollfd wait{socket_, POLLIN, 0};
    if (::poll(&wait, 1, 50) <= 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    long n = ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &size);
    if (n <= 0) continue;
    ++queries_;
    for (const auto& datagram : handler_(std::string_view(buf, static_cast<std::size_t>(n)))) {
      ::sendto(datagram.from_other_port ? other_ : socket_, datagram.bytes.data(), datagram.bytes.size(), 0,
               reinterpret_cast<sockaddr*>(&peer), size);
    }
  }
}

}  // namespace pellora::testing
