#include "worker.h"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <string_view>
#include <thread>

#include "awg/device.h"
#include "awg/udp_bind.h"
#include "net/ip_literal.h"
#include "netstack/dialer.h"
#include "netstack/stack.h"
#include "socks/server.h"
#include "worker_config.h"

namespace pellora::awgworker {
namespace {

constexpr std::string_view kReadyLine = "{\"ready\":true}\n";
constexpr const char* kUser = "pellora";

// Runs `task` on the loop's thread and waits for its result: the stack and
// the device are used on that thread only.
template <class Task>
auto OnLoop(asio::io_context& io, Task task) {
  std::packaged_task<decltype(task())()> packaged(std::move(task));
  auto result = packaged.get_future();
  asio::post(io, std::move(packaged));
  return result.get();
}

std::vector<asio::ip::address> Addresses(const std::vector<std::string>& texts) {
  std::vector<asio::ip::address> out;
  for (const std::string& text : texts) {
    if (auto address = net::ParseIpLiteral(text)) out.push_back(*address);
  }
  return out;
}

// The device's decrypted packets go into the stack.
class StackInput final : public awg::PacketSink {
 public:
  void DeliverPacket(std::span<const uint8_t> packet) override {
    if (stack) stack->Input(packet);
  }
  netstack::Stack* stack = nullptr;
};

// The tunnel: the stack's packets leave through the device, and the
// device's come back into the stack. Built, used and destroyed on the loop.
struct Tunnel {
  StackInput input;
  std::unique_ptr<awg::Device> device;
  std::unique_ptr<netstack::Stack> stack;
  std::unique_ptr<netstack::StackDialer> dialer;

  ~Tunnel() {
    if (device) device->Close();
    dialer.reset();
    input.stack = nullptr;
    stack.reset();
  }
};

Result<> BringUp(asio::io_context& io, const WorkerConfig& config, Tunnel& tunnel) {
  netstack::StackConfig stack_config{
      .addresses = Addresses(config.local_addresses), .dns_servers = Addresses(config.dns), .mtu = config.mtu};
  auto stack = netstack::Stack::Create(io.get_executor(), std::move(stack_config),
                                       [&tunnel](const netstack::OutgoingPacket& packet) {
                                         if (tunnel.device) tunnel.device->SendPacket(packet.Whole());
                                       });
  if (!stack) return Fail("netstack unavailable");
  tunnel.stack = std::move(*stack);
  tunnel.input.stack = tunnel.stack.get();
  tunnel.dialer = std::make_unique<netstack::StackDialer>(*tunnel.stack);
  tunnel.device = std::make_unique<awg::Device>(io.get_executor(), std::make_unique<awg::UdpBind>(io.get_executor()),
                                                tunnel.input, awg::DeviceOptions{.mtu = std::size_t(config.mtu)});
  if (!tunnel.device->IpcSet(config.uapi)) return Fail("AWG parameters rejected");
  if (!tunnel.device->Up()) return Fail("AWG start failed");
  return {};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads and drops everything until the input ends: the desktop program
// closes it to stop the worker.
void DrainUntilEnd(int fd) {
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

Result<> RunWorker(int input, int output) {
  auto record = ReadRecord(input);
  if (!record) return Fail(record.error());
  auto config = ParseWorkerConfig(*record);
  if (!config) return Fail(config.error());

  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  std::thread loop([&io] { io.run(); });
  auto tunnel = std::make_unique<Tunnel>();
  const Context bridge_context = Context::Background().WithCancel();
  std::unique_ptr<socks::Server> bridge;
  Result<> result = OnLoop(io, [&] { return BringUp(io, *config, *tunnel); });
  if (result) {
    auto started = socks::Server::Start(io.get_executor(), bridge_context, "127.0.0.1:" + std::to_string(config->port),
                                        {kUser, config->password}, tunnel->dialer.get());
    if (started) {
      bridge = std::move(*started);
      // A desktop program that has gone cannot read the line; the input
      // then ends too.
      WriteAll(output, kReadyLine);
      DrainUntilEnd(input);
    } else {
      result = Fail(started.error());
    }
  }
  // The bridge first (it waits for its clients), then its context, then the
  // device and the stack, on the loop.
  if (bridge) bridge->Close();
  bridge_context.Cancel();
  OnLoop(io, [&tunnel] { tunnel.reset(); });
  work.reset();
  io.stop();
  loop.join();
  return result;
}

}  // namespace pellora::awgworker
