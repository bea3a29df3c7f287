// awg-tun-peer: our AmneziaWG device on a kernel TUN device, the far end of
// a tunnel for the tests and benchmarks that need a peer speaking every
// AmneziaWG key (wireguard-go speaks plain WireGuard only).
//
//   awg-tun-peer <tun-name>
//
// It reads the device's UAPI "set" text (keys in hex) from standard input up
// to an empty line, makes the TUN device, brings the device up and prints
// "ready"; then it runs until its standard input ends and exits with 0. The
// TUN device's addresses and link state are the caller's (ip(8)). Any
// failure is one line on standard error and exit code 1.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "awg/device.h"
#include "awg/udp_bind.h"
#include "net/capture.h"
#include "net/tun_device.h"

namespace pellora {
namespace {

// Decrypted packets go to the kernel; a full TUN queue drops them.
class TunWriter final : public awg::PacketSink {
 public:
  explicit TunWriter(int fd) : fd_(fd) {}
  void DeliverPacket(std::span<const uint8_t> packet) override { (void)::write(fd_, packet.data(), packet.size()); }

 private:
  int fd_;
};

asio::awaitable<void> ForwardFromTun(asio::posix::stream_descriptor& tun, awg::Device& device) {
  std::vector<uint8_t> packet(65536);
  while (true) {
    error_code ec;
    const std::size_t n = co_await tun.async_read_some(asio::buffer(packet), net::Capture(ec));
    if (ec) co_return;
    device.SendPacket({packet.data(), n});
  }
}

// The end of standard input stops the device and the TUN reader, which
// leaves the loop without work.
asio::awaitable<void> StopAtEndOfInput(asio::posix::stream_descriptor& input, asio::posix::stream_descriptor& tun,
                                       awg::Device& device) {
  char chunk[256];
  error_code ec;
  while (!ec) co_await input.async_read_some(asio::buffer(chunk), net::Capture(ec));
  device.Close();
  tun.close(ec);
}

std::string ReadUapi() {
  std::string text, line;
  while (std::getline(std::cin, line) && !line.empty()) text += line + "\n";
  return text;
}

int Run(const std::string& tun_name) {
  const std::string uapi = ReadUapi();
  auto fd = net::OpenTunDevice(tun_name);
  if (!fd) {
    std::cerr << "awg-tun-peer: " << tun_name << ": " << fd.error().text() << "\n";
    return 1;
  }
  asio::io_context io(1);
  asio::posix::stream_descriptor tun(io, fd->Release());
  asio::posix::stream_descriptor input(io, ::dup(STDIN_FILENO));
  TunWriter writer(tun.native_handle());
  awg::Device device(io.get_executor(), std::make_unique<awg::UdpBind>(io.get_executor()), writer);
  if (auto set = device.IpcSet(uapi); !set) {
    std::cerr << "awg-tun-peer: configuration refused: " << set.error().text() << "\n";
    return 1;
  }
  if (auto up = device.Up(); !up) {
    std::cerr << "awg-tun-peer: " << up.error().text() << "\n";
    return 1;
  }
  asio::co_spawn(io, ForwardFromTun(tun, device), asio::detached);
  asio::co_spawn(io, StopAtEndOfInput(input, tun, device), asio::detached);
  std::cout << "ready" << std::endl;
  io.run();
  return 0;
}

}  // namespace
}  // namespace pellora

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: awg-tun-peer <tun-name>\n";
    return 2;
  }
  return pellora::Run(argv[1]);
}
