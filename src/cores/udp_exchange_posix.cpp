#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cores/udp_exchange.h"

namespace pellora::cores {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A connected socket receives datagrams only from its peer's address and
// port; anything else is dropped by the kernel.
bool Connect(const Socket& socket, const UdpPeer& peer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(peer.port);
  if (::inet_pton(AF_INET, peer.ipv4.c_str(), &address.sin_addr) != 1) return false;
  return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::optional<std::string> UdpExchange(const UdpPeer& peer, std::string_view request, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout,
                                       const std::function<bool(std::string_view)>& accept) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  Socket socket;
  if (socket.fd() < 0 || !Connect(socket, peer)) return std::nullopt;
  if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string buffer(max_bytes, '\0');
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{socket.fd(), POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t got = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    std::string_view answer(buffer.data(), static_cast<std::size_t>(got));
    if (accept(answer)) return std::string(answer);
  }
}

}  // namespace pellora::cores
