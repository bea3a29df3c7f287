#include <sched.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "net/capture.h"
#include "net/tun_device.h"
#include "proxycore/log/log.h"
#include "proxycore/runtime/worker_pool.h"
#include "proxycore/tun/adapter.h"
#include "proxycore/tun/device_writer.h"
#include "proxycore/tun/interface.h"
#include "proxycore/tun/offload.h"

namespace pellora::proxycore::tun {

struct Adapter::Device {
  explicit Device(asio::io_context& io, int fd) : descriptor(io, fd), keep_running(asio::make_work_guard(io)) {}
  asio::posix::stream_descriptor descriptor;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running;
};

namespace {

// The stack's own MTU: the device's offload carries segments this large
// (offload.h), whatever the device's MTU.
constexpr int kStackMtu = 65535;

asio::ip::address StackAddress(const wire::IpPrefix& prefix) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = n << 8 | prefix.address.bytes[i];
  return asio::ip::address_v4(n + 1);
}

// Packets taken from the device in one go once it has some: the stack then
// receives several segments of a flow before the flow's reader runs, and
// the reader, on another thread, is woken once for all of them; so is the
// writer lane that takes their acknowledgements (device_writer.h).
constexpr int kReadBurst = 32;

// Every packet the kernel sends into the device goes to the stack. Frames
// are read straight into the stack's memory.
asio::awaitable<void> CarryFromKernel(asio::posix::stream_descriptor& device, netstack::Stack& stack) {
  auto room = [&] {
    std::span<uint8_t> frame = stack.InputRoom(kOffloadHeaderSize);
    return asio::buffer(frame.data(), frame.size());
  };
  error_code ec;
  device.non_blocking(true, ec);  // the reads after the first return at once
  while (true) {
    asio::mutable_buffer frame = room();
    std::size_t n = co_await device.async_read_some(frame, net::Capture(ec));
    // Each frame read goes to the stack before the next read: a read
    // reuses the room of a frame the stack did not take.
    for (int burst = 1; !ec; ++burst) {
      const std::span<uint8_t> packet = FromDevice({static_cast<uint8_t*>(frame.data()), n});
      if (!packet.empty()) stack.InputFilled(packet.size());
      if (burst == kReadBurst) break;
      frame = room();
      n = device.read_some(frame, ec);
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == asio::error::eof) co_return;
  }
}

// Writer threads for the packets into the kernel: half the processors the
// core may run on, at most 4, so that the relay threads keep most of them.
std::size_t WriterLanes() {
  cpu_set_t allowed;
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::clamp(processors / 2, 1, 4);
}

}  // namespace

Adapter::Adapter() = default;

Adapter::~Adapter() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // No thread runs the stack's executor any more: it may go here, after
  // the TCP streams that other threads left behind.
  if (tcp_streams_) tcp_streams_->Retire();
  stack_.reset();
  // The resets of the connections the stack ended go out before the device.
  if (writer_) writer_->Stop();
}

Result<std::unique_ptr<Adapter>> Adapter::Open(const AdapterOptions& options, FlowServers serve) {
  std::unique_ptr<Adapter> adapter(new Adapter());
  if (auto started = adapter->Start(options, std::move(serve)); !started) {
    return Fail("tun device " + options.device + ": " + started.error().text());
  }
  return adapter;
}

Result<> Adapter::Start(const AdapterOptions& options, FlowServers serve) {
  auto fd = net::OpenTunDevice(options.device, net::TunOffload::kOn);
  if (!fd) return Fail(fd.error());
  if (auto configured = ConfigureInterface(options.device, options.mtu, options.address); !configured) {
    return Fail(configured.error());
  }
  device_ = std::make_unique<Device>(io_, fd->Release());
  writer_ = std::make_unique<DeviceWriter>(device_->descriptor.native_handle(), WriterLanes(), io_.get_executor());
  netstack::StackConfig config{
      .addresses = {StackAddress(options.address)}, .mtu = kStackMtu, .device_checksums = true};
  auto stack = netstack::Stack::Create(io_.get_executor(), std::move(config),
                                       [this, mtu = options.mtu](const netstack::OutgoingPacket& packet) {
                                         writer_->Send(ForDevice(packet.first(), packet.size(), mtu), packet, *stack_);
                                       });
  if (!stack) return Fail(stack.error());
  stack_ = std::move(*stack);
  auto executor = io_.get_executor();
  tcp_streams_ = std::make_shared<net::StreamHome>(executor);
  netstack::FlowHandlers handlers;
  handlers.tcp = [home = tcp_streams_, serve = std::move(serve.tcp),
                  where = std::move(serve.tcp_executor)](netstack::TcpFlow flow) {
    auto stream = std::make_unique<net::PinnedStream>(std::move(flow.stream), home);
    asio::co_spawn(where(), serve(std::move(stream), flow.source, flow.destination), log::LogEscaped("tun tcp flow"));
  };
  handlers.udp = [executor, serve = serve.udp](netstack::UdpFlow flow) {
    asio::co_spawn(executor, serve(std::move(flow)), log::LogEscaped("tun udp flow"));
  };
  if (auto terminating = stack_->Terminate(std::move(handlers)); !terminating) return Fail(terminating.error());
  asio::co_spawn(io_, CarryFromKernel(device_->descriptor, *stack_), log::LogEscaped("tun device"));
  thread_ = std::thread([this] { runtime::RunUntilStopped(io_); });
  return {};
}

void Adapter::Close() {
  asio::post(io_, [this] {
    writer_->Stop();  // before the descriptor's number can go to another file
    error_code ignored;
    device_->descriptor.close(ignored);
    device_->keep_running.reset();
  });
}

}  // namespace pellora::proxycore::tun
