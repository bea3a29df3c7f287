#pragma once

// The TUN adapter: a kernel TUN device whose packets go through our
// user-space stack, which terminates every flow (netstack/terminator.h).
// The adapter has a thread of its own that runs the device, the stack and
// the UDP flows; the packets for the kernel are written on threads of
// their own (device_writer.h), and a helper reads the device while an
// upload goes at full speed (device_reader.h). TCP flows, from their dial
// to the relay, are served on the threads the caller hands out, so that
// they spread over the cores; their streams' calls still run on the
// adapter's thread (net/pinned_stream.h).
//
//   kernel --packet--> device --DeviceReader--> Stack --TcpFlow/UdpFlow--> serve.*
//   kernel <--packet-- device <--DeviceWriter <--output-- Stack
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
#include "net/pinned_stream.h"
#include "netstack/stack.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::tun {

class DeviceReader;
class DeviceWriter;

struct AdapterOptions {
  std::string device;
  int mtu = 1500;
  wire::IpPrefix address;  // the kernel side's; the stack takes the next one
};

// Serves the flows: a TCP flow on the executor `tcp_executor` returns, a
// UDP flow on the adapter's thread.
struct FlowServers {
  std::function<asio::awaitable<void>(std::unique_ptr<net::Stream> stream, asio::ip::tcp::endpoint source,
                                      asio::ip::tcp::endpoint destination)>
      tcp;
  std::function<asio::any_io_executor()> tcp_executor;
  std::function<asio::awaitable<void>(netstack::UdpFlow)> udp;
};

class Adapter {
 public:
  // Creates and configures the device and starts the thread. Fails with a
  // message naming the device and what went wrong.
  static Result<std::unique_ptr<Adapter>> Open(const AdapterOptions& options, FlowServers serve);
  // Stops the thread and ends what is left of the flows. The threads that
  // serve TCP flows must have stopped before; their queued work may go
  // only after the adapter.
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
  std::unique_ptr<DeviceWriter> writer_;  // stopped before the device closes
  std::unique_ptr<netstack::Stack> stack_;
  std::unique_ptr<DeviceReader> reader_;          // stopped before the device closes
  std::shared_ptr<net::StreamHome> tcp_streams_;  // the TCP flows' streams, served elsewhere
  std::thread thread_;
};

}  // namespace pellora::proxycore::tun
