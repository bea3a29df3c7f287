#include "winhost/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellora::winhost {
namespace {

// A TCP listener of this process on `address`:`port` (0: any port).
int Listen(const char* address, uint16_t port, int family = AF_INET) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t size;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in->sin_addr);
    size = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    size = sizeof *in6;
  }
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&storage), size), 0) << address;
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

TEST(LoopbackListener, TellsWhoTakesConnectionsToALoopbackPort) {
  auto port = FreeLoopbackPort();
  ASSERT_TRUE(port);
  ASSERT_GT(*port, 0);
  const uint16_t one[] = {*port};
  const auto self = static_cast<uint32_t>(::getpid());
  EXPECT_EQ(LoopbackListenerOwner(one, self), ListenerOwner::kNone);

  for (auto [address, family] : {std::pair{"127.0.0.1", AF_INET}, {"0.0.0.0", AF_INET}, {"::", AF_INET6}}) {
    const int fd = Listen(address, *port, family);
    EXPECT_EQ(LoopbackListenerOwner(one, self), ListenerOwner::kProcess) << address;
    EXPECT_EQ(LoopbackListenerOwner(one, 1), ListenerOwner::kOther) << address;
    ::close(fd);
  }
  // Another loopback address does not take connections to 127.0.0.1.
  const int other = Listen("127.0.0.3", *port);
  EXPECT_EQ(LoopbackListenerOwner(one, 1), ListenerOwner::kNone);
  ::close(other);

  // Several ports: all must be this process's; one foreign listener decides.
  auto second = FreeLoopbackPort();
  ASSERT_TRUE(second);
  const uint16_t two[] = {*port, *second};
  const int first = Listen("127.0.0.1", *port);
  EXPECT_EQ(LoopbackListenerOwner(two, self), ListenerOwner::kNone);
  EXPECT_EQ(LoopbackListenerOwner(two, 1), ListenerOwner::kOther);
  const int next = Listen("127.0.0.1", *second);
  EXPECT_EQ(LoopbackListenerOwner(two, self), ListenerOwner::kProcess);
  ::close(first);
  ::close(next);
}

}  // namespace
}  // namespace pellora::winhost
