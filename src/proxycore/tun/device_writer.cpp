#include "proxycore/tun/device_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fnv1a.h"
#include "net/ip_literal.h"

namespace pellora::proxycore::tun {
namespace {

// Bytes one lane may hold before it drops packets.
constexpr std::size_t kLaneLimit = 8 * 1024 * 1024;
// Written frames kept for reuse, so that a busy lane does not allocate.
constexpr std::size_t kSpareFrames = 64;

constexpr uint8_t kProtocolTcp = 6, kProtocolUdp = 17;
// How long the writer counts the flows with data before it judges anew
// whether several are busy.
constexpr auto kBusyPeriod = std::chrono::milliseconds(10);

// Packets from this size on are held rather than copied; a smaller copy
// costs less than handing the packet back.
constexpr std::size_t kHoldFrom = 4096;
// A sleeping lane is woken at once when this much waits for it; less is
// left for the wake after the stack's current work.
constexpr std::size_t kWakeAt = 64 * 1024;

// One packet queued on a lane: copied, or held.
struct Frame {
  OffloadHeader header;
  std::vector<uint8_t> copy;
  struct pbuf* held = nullptr;
};

// Held packets on their way back to the stack: released when the post
// home runs, or when the stack's executor drops it unrun at its end.
class HeldPackets {
 public:
  HeldPackets() = default;
  HeldPackets(HeldPackets&& other) noexcept : list_(std::exchange(other.list_, {})) {}
  HeldPackets& operator=(HeldPackets&&) = delete;
  ~HeldPackets() { Release(); }

  void Add(struct pbuf* held) { list_.push_back(held); }
  bool empty() const { return list_.empty(); }
  void Release() {
    for (struct pbuf* held : std::exchange(list_, {})) netstack::Stack::Release(held);
  }

 private:
  std::vector<struct pbuf*> list_;
};

// Writes `frame` into `device` in one system call; `pieces` and `parts`
// are the caller's, kept from one frame to the next.
void WriteFrame(int device, const Frame& frame, std::vector<std::span<const uint8_t>>& pieces,
                std::vector<iovec>& parts) {
  pieces.clear();
  if (frame.held != nullptr) {
    netstack::Stack::Pieces(frame.held, pieces);
  } else {
    pieces.emplace_back(frame.copy);
  }
  parts.assign(1, {const_cast<uint8_t*>(frame.header.data()), frame.header.size()});
  for (std::span<const uint8_t> piece : pieces) parts.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
  // A full device queue drops the packet, as a full link would.
  [[maybe_unused]] auto written = ::writev(device, parts.data(), static_cast<int>(parts.size()));
}

// FNV-1a over a flow's addresses (its source's, then its destination's),
// its protocol and, for TCP and UDP, its ports (`ports` empty otherwise).
std::size_t Bucket(std::span<const uint8_t> addresses, uint8_t protocol, std::span<const uint8_t> ports) {
  auto chars = [](std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const char protocol_byte = static_cast<char>(protocol);
  uint32_t hash = Fnv1a32(chars(addresses));
  hash = Fnv1a32({&protocol_byte, 1}, hash);
  return Fnv1a32(chars(ports), hash) % DeviceWriter::kBuckets;
}

// What the writer needs of a packet: its flow's bucket (the same for every
// packet with the same addresses, protocol and ports; 0 for what is not
// IP), and whether it is TCP with data.
struct PacketFlow {
  std::size_t bucket = 0;
  bool tcp_data = false;
};

// `first` is the packet's first piece, with all its headers; `size` is the
// whole packet's.
PacketFlow FlowOf(std::span<const uint8_t> first, std::size_t size) {
  if (first.empty()) return {};
  std::span<const uint8_t> addresses;
  std::size_t transport = 0;
  uint8_t protocol = 0;
  if (first[0] >> 4 == 4 && first.size() >= 20) {
    addresses = first.subspan(12, 8);
    transport = (first[0] & 0x0f) * 4u;
    protocol = first[9];
  } else if (first[0] >> 4 == 6 && first.size() >= 40) {
    addresses = first.subspan(8, 32);
    transport = 40;
    protocol = first[6];
  } else {
    return {};
  }
  const bool ported = (protocol == kProtocolTcp || protocol == kProtocolUdp) && first.size() >= transport + 4;
  PacketFlow flow{.bucket = Bucket(addresses, protocol, ported ? first.subspan(transport, 4) : first.subspan(0, 0))};
  if (protocol == kProtocolTcp && first.size() >= transport + 20) {
    flow.tcp_data = size > transport + (first[transport + 12] >> 4) * 4u;
  }
  return flow;
}

// The bucket of the TCP packets from `from` to `to`.
std::size_t TcpBucket(const asio::ip::tcp::endpoint& from, const asio::ip::tcp::endpoint& to) {
  const std::string raw = net::RawIp(from.address()) + net::RawIp(to.address());
  const std::span<const uint8_t> addresses(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  const uint8_t ports[4] = {static_cast<uint8_t>(from.port() >> 8), static_cast<uint8_t>(from.port()),
                            static_cast<uint8_t>(to.port() >> 8), static_cast<uint8_t>(to.port())};
  return Bucket(addresses, kProtocolTcp, ports);
}

}  // namespace

struct DeviceWriter::Lane {
  // A lane with a thread of its own, or, with `relay`, one that writes on
  // that executor.
  Lane(int device, asio::any_io_executor stack_executor, std::optional<asio::any_io_executor> relay = {})
      : device(device), stack_executor(std::move(stack_executor)), relay(std::move(relay)) {}

  // The thread's: writes what the stack queued until the lane stops.
  void Run() {
    while (true) {
      {
        std::unique_lock lock(mutex);
        Recycle();
        idle = true;
        wake.wait(lock, [&] { return stopping || !queued.empty(); });
        idle = false;
        if (queued.empty()) return;  // stopping, and all written
        batch.swap(queued);
        queued_bytes = 0;
      }
      Write();
    }
  }

  // On the relay's executor: writes what the stack queues until none is
  // left or the lane stops (Stop then writes the rest). Only one Drain
  // runs at a time: the next is posted once this one has returned.
  void Drain() {
    std::unique_lock lock(mutex);
    while (!stopping && !queued.empty()) {
      batch.swap(queued);
      queued_bytes = 0;
      writing = true;
      lock.unlock();
      Write();
      lock.lock();
      Recycle();
      writing = false;
    }
    drain_posted = false;
    if (stopping) wake.notify_all();
  }

  // For Stop, on the stack's executor: writes what is queued on this
  // thread, after the relay's write under way, and no more after.
  void Finish() {
    {
      std::unique_lock lock(mutex);
      stopping = true;
      wake.wait(lock, [&] { return !writing; });
      batch.swap(queued);
    }
    Write();
  }

  // Writes `batch`, and sends its held packets home.
  void Write() {
    HeldPackets sent;
    for (Frame& frame : batch) {
      WriteFrame(device, frame, pieces, parts);
      if (frame.held != nullptr) sent.Add(std::exchange(frame.held, nullptr));
    }
    written.fetch_add(batch.size(), std::memory_order_release);
    if (!sent.empty()) asio::post(stack_executor, [sent = std::move(sent)]() mutable { sent.Release(); });
  }

  // Under the lock: keeps `batch`'s frames for reuse.
  void Recycle() {
    for (Frame& frame : batch) {
      if (spare.size() < kSpareFrames) spare.push_back(std::move(frame));
    }
    batch.clear();
  }

  const int device;
  const asio::any_io_executor stack_executor;
  const std::optional<asio::any_io_executor> relay;
  std::mutex mutex;
  std::condition_variable wake;  // the thread's wake, or Stop's for the relay's write
  std::vector<Frame> queued;
  std::vector<Frame> spare;
  std::size_t queued_bytes = 0;
  uint64_t numbered = 0;              // frames ever queued: the last one's number
  std::atomic<uint64_t> written = 0;  // frames written (or dropped by the device)
  bool stopping = false;
  bool idle = false;          // the thread waits for a packet
  bool wake_later = false;    // the stack's next WakeLanes wakes the thread
  bool drain_posted = false;  // a Drain waits or runs on the relay's executor
  bool writing = false;       // the relay's Drain writes
  // The writer's own (the thread's, or the relay's Drain): the frames it
  // writes, and the pieces of the one it writes now.
  std::vector<Frame> batch;
  std::vector<std::span<const uint8_t>> pieces;
  std::vector<iovec> parts;
  std::thread thread;
};

DeviceWriter::DeviceWriter(int device, std::size_t lanes, asio::any_io_executor stack_executor, std::size_t processors)
    : device_(device), stack_executor_(stack_executor), processors_(processors), routes_(kBuckets) {
  thread_lanes_ = std::min<std::size_t>(lanes, kNoLane);
  for (std::size_t i = 0; i < thread_lanes_; ++i) {
    auto lane = std::make_shared<Lane>(device, stack_executor);
    lane->thread = std::thread([lane = lane.get()] { lane->Run(); });
    lanes_.push_back(std::move(lane));
  }
}

DeviceWriter::~DeviceWriter() { Stop(); }

void DeviceWriter::Send(const OffloadHeader& header, const netstack::OutgoingPacket& packet, netstack::Stack& stack) {
  if (stopped_) return;
  const PacketFlow flow = FlowOf(packet.first(), packet.size());
  Route& route = routes_[flow.bucket];
  route.last = LaneFor(route, flow.bucket, flow.tcp_data);
  if (route.last == kNoLane) {
    WriteNow(header, stack);
    return;
  }
  Lane& lane = *lanes_[route.last];
  std::lock_guard lock(lane.mutex);
  // What the lane drops counts as written: its number is the one before.
  if (lane.stopping || lane.queued_bytes > kLaneLimit) {
    route.last_number = lane.numbered;
    return;
  }
  Frame frame;
  if (!lane.spare.empty()) {
    frame = std::move(lane.spare.back());
    lane.spare.pop_back();
  }
  frame.header = header;
  frame.held = packet.size() >= kHoldFrom ? stack.Hold() : nullptr;
  if (frame.held == nullptr) {
    const std::span<const uint8_t> whole = packet.Whole();
    frame.copy.assign(whole.begin(), whole.end());
  }
  lane.queued_bytes += packet.size();
  lane.queued.push_back(std::move(frame));
  route.last_number = ++lane.numbered;
  if (lane.relay) {
    if (!std::exchange(lane.drain_posted, true)) {
      asio::post(*lane.relay, [lane = lanes_[route.last]] { lane->Drain(); });
    }
    return;
  }
  if (!lane.idle) return;
  if (lane.queued_bytes >= kWakeAt) {
    lane.wake.notify_one();
  } else if (!std::exchange(lane.wake_later, true) && !std::exchange(wake_posted_, true)) {
    asio::post(stack_executor_, [this] { WakeLanes(); });
  }
}

void DeviceWriter::WriteFlowOn(const asio::ip::tcp::endpoint& source, const asio::ip::tcp::endpoint& destination,
                               asio::any_io_executor relay) {
  if (stopped_) return;
  std::size_t lane = thread_lanes_;
  while (lane < lanes_.size() && *lanes_[lane]->relay != relay) ++lane;
  if (lane == lanes_.size()) {
    if (lane >= kNoLane) return;  // so many relays: this flow keeps to the lanes
    lanes_.push_back(std::make_shared<Lane>(device_, stack_executor_, relay));
  }
  // The stack's packets on the flow go from its destination to its source.
  routes_[TcpBucket(destination, source)].relay = static_cast<uint8_t>(lane);
}

uint8_t DeviceWriter::LaneFor(Route& route, std::size_t bucket, bool tcp_data) {
  uint8_t lane = kNoLane;
  if (tcp_data && route.relay != kNoLane && ProcessorsBusy(bucket)) {
    lane = route.relay;
  } else if (thread_lanes_ > 0) {
    if (route.thread_lane == kNoLane) route.thread_lane = static_cast<uint8_t>(next_lane_++ % thread_lanes_);
    lane = route.thread_lane;
  }
  // A flow leaves a lane only once that lane has written all it queued.
  if (lane != route.last && route.last != kNoLane &&
      lanes_[route.last]->written.load(std::memory_order_acquire) < route.last_number) {
    return route.last;
  }
  return lane;
}

bool DeviceWriter::ProcessorsBusy(std::size_t bucket) {
  const auto now = std::chrono::steady_clock::now();
  if (now - period_start_ >= kBusyPeriod) {
    busy_before_ = busy_now_.count();
    busy_now_.reset();
    period_start_ = now;
  }
  busy_now_.set(bucket);
  return busy_before_ >= 2 && 2 * busy_before_ >= processors_;
}

void DeviceWriter::WriteNow(const OffloadHeader& header, netstack::Stack& stack) {
  Frame frame{.header = header, .held = stack.Hold()};
  WriteFrame(device_, frame, pieces_, parts_);
  netstack::Stack::Release(frame.held);
}

void DeviceWriter::WakeLanes() {
  wake_posted_ = false;
  for (std::size_t i = 0; i < thread_lanes_; ++i) {
    Lane& lane = *lanes_[i];
    std::lock_guard lock(lane.mutex);
    if (std::exchange(lane.wake_later, false) && lane.idle) lane.wake.notify_one();
  }
}

void DeviceWriter::Stop() {
  stopped_ = true;
  for (std::size_t i = 0; i < thread_lanes_; ++i) {
    {
      std::lock_guard lock(lanes_[i]->mutex);
      lanes_[i]->stopping = true;
    }
    lanes_[i]->wake.notify_one();
  }
  for (std::size_t i = thread_lanes_; i < lanes_.size(); ++i) lanes_[i]->Finish();
  for (std::size_t i = 0; i < thread_lanes_; ++i) {
    if (lanes_[i]->thread.joinable()) lanes_[i]->thread.join();
  }
}

}  // namespace pellora::proxycore::tun
