#pragma once

// The TUN adapter: a kernel TUN device whose packets go through our
// user-space stack, which terminates every flow (netstack/terminator.h).
// The adapter has a thread of its own that runs the device, the stack and
// every flow, from the handshake to the relay and its outbound dial.
//
//   kernel --packet--> device --Input--> Stack --TcpFlow/UdpFlow--> serve.*
//   kernel <--packet-- device <--output-- Stack
//
// The device leaves segmentation and checksums to us (offload.h): TCP
// crosses it in segments of up to 64 KB both ways, whatever its MTU, and
// the stack runs with an MTU of its own to match.
//
// The device lives as long as the adapter: destroying the adapter stops
// its thread and closes the descriptor, which removes the device.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "netstack/stack.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::tun {

struct AdapterOptions {
  std::string device;
  int mtu = 1500;
  wire::IpPrefix address;  // the kernel side's; the stack takes the next one
};

// Serves one flow on the adapter's thread.
struct FlowServers {
  std::function<asio::awaitable<void>(netstack::TcpFlow)> tcp;
  std::function<asio::awaitable<void>(netstack::UdpFlow)> udp;
};

class Adapter {
 public:
  // Creates and configures the device and starts the thread. Fails with a
  // message naming the device and what went wrong.
  static Result<std::unique_ptr<Adapter>> Open(const AdapterOptions& options, FlowServers serve);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Stops taking packets; flows already served go on until they end or
  // the adapter goes. Any thread.
  void Close();

 private:
  struct Device;
  Adapter();
  Result<> Start(const AdapterOptions& options, FlowServers serve);

  asio::io_context io_{1};
  std::unique_ptr<Device> device_;
  std::unique_ptr<netstack::Stack> stack_;
  std::thread thread_;
};

}  // namespace pellora::proxycore::tun
