#include <sched.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "net/tun_device.h"
#include "proxycore/log/log.h"
#include "proxycore/runtime/worker_pool.h"
#include "proxycore/tun/adapter.h"
#include "proxycore/tun/device_reader.h"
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

// The processors the core may run on.
std::size_t AllowedProcessors() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Writer threads for the packets into the kernel: half the processors, at
// most 4, so that the relay threads keep most of them; none with fewer
// than 4 processors, where the stack's thread writes faster itself
// (device_writer.h).
std::size_t WriterLanes(std::size_t processors) {
  return processors < 4 ? 0 : std::min<std::size_t>(processors / 2, 4);
}

}  // namespace

Adapter::Adapter() = default;

Adapter::~Adapter() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
  reader_.reset();  // its helper takes rooms from the stack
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
  const std::size_t processors = AllowedProcessors();
  writer_ = std::make_unique<DeviceWriter>(device_->descriptor.native_handle(), WriterLanes(processors),
                                           io_.get_executor(), processors);
  netstack::StackConfig config{.addresses = {StackAddress(options.address)},
                               .mtu = kStackMtu,
                               .device_checksums = true,
                               .acknowledge_per_burst = true};
  auto stack = netstack::Stack::Create(io_.get_executor(), std::move(config),
                                       [this, mtu = options.mtu](const netstack::OutgoingPacket& packet) {
                                         writer_->Send(ForDevice(packet.first(), packet.size(), mtu), packet, *stack_);
                                       });
  if (!stack) return Fail(stack.error());
  stack_ = std::move(*stack);
  auto executor = io_.get_executor();
  tcp_streams_ = std::make_shared<net::StreamHome>(executor);
  netstack::FlowHandlers handlers;
  handlers.tcp = [this, home = tcp_streams_, serve = std::move(serve.tcp),
                  where = std::move(serve.tcp_executor)](netstack::TcpFlow flow) {
    auto stream = std::make_unique<net::PinnedStream>(std::move(flow.stream), home);
    const asio::any_io_executor relay = where();
    writer_->WriteFlowOn(flow.source, flow.destination, relay);
    asio::co_spawn(relay, serve(std::move(stream), flow.source, flow.destination), log::LogEscaped("tun tcp flow"));
  };
  handlers.udp = [executor, serve = serve.udp](netstack::UdpFlow flow) {
    asio::co_spawn(executor, serve(std::move(flow)), log::LogEscaped("tun udp flow"));
  };
  if (auto terminating = stack_->Terminate(std::move(handlers)); !terminating) return Fail(terminating.error());
  reader_ = std::make_unique<DeviceReader>(device_->descriptor, *stack_);
  reader_->Start();
  thread_ = std::thread([this] { runtime::RunUntilStopped(io_); });
  return {};
}

void Adapter::Close() {
  asio::post(io_, [this] {
    // Before the descriptor's number can go to another file.
    reader_->Stop();
    writer_->Stop();
    error_code ignored;
    device_->descriptor.close(ignored);
    device_->keep_running.reset();
  });
}

}  // namespace pellora::proxycore::tun
