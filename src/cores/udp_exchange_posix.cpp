#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cores/udp_exchange.h"

namespace pellora::cores {
namespace {

using Clock = Context::Clock;

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An eventfd that turns readable when the context is cancelled, so that one
// poll waits for the answer and the cancellation together. Destroying the
// callback first waits for a signal running on another thread, so the
// descriptor outlives every write to it.
class CancelSignal {
 public:
  explicit CancelSignal(const Context& ctx)
      : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), callback_(ctx.StopToken(), Signal{event_.get()}) {}
  int fd() const { return event_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const { ::eventfd_write(fd, 1); }
  };
  OwnedFd event_;
  std::stop_callback<Signal> callback_;
};

// A connected socket receives datagrams only from its peer's address and
// port; anything else is dropped by the kernel.
bool Connect(const OwnedFd& socket, const UdpPeer& peer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(peer.port);
  if (::inet_pton(AF_INET, peer.ipv4.c_str(), &address.sin_addr) != 1) return false;
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Clock::time_point EarlierDeadline(const Context& ctx, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  if (auto ctx_deadline = ctx.Deadline(); ctx_deadline && *ctx_deadline < deadline) return *ctx_deadline;
  return deadline;
}

}  // namespace

std::optional<std::string> UdpExchange(const Context& ctx, const UdpPeer& peer, std::string_view request,
                                       std::size_t max_bytes, std::chrono::milliseconds timeout,
                                       const std::function<bool(std::string_view)>& accept) {
  const auto deadline = EarlierDeadline(ctx, timeout);
  CancelSignal cancelled(ctx);
  OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (ctx.Done() || cancelled.fd() < 0 || socket.get() < 0 || !Connect(socket, peer)) return std::nullopt;
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string buffer(max_bytes, '\0');
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waits[] = {{socket.get(), POLLIN, 0}, {cancelled.fd(), POLLIN, 0}};
    int ready = ::poll(waits, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || waits[1].revents != 0) return std::nullopt;
    ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    std::string_view answer(buffer.data(), static_cast<std::size_t>(got));
    if (accept(answer)) return std::string(answer);
  }
}

}  // namespace pellora::cores
