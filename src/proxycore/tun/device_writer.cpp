#include "proxycore/tun/device_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace pellora::proxycore::tun {
namespace {

// Bytes one lane may hold before it drops packets.
constexpr std::size_t kLaneLimit = 8 * 1024 * 1024;
// Written frames kept for reuse, so that a busy lane does not allocate.
constexpr std::size_t kSpareFrames = 64;

constexpr uint8_t kProtocolTcp = 6, kProtocolUdp = 17;
constexpr std::size_t kBuckets = 1024;
constexpr uint8_t kNoLane = 0xff;  // above the most lanes there are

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

// The bucket of `packet`: the same for every packet with the same
// addresses, protocol and ports; 0 for what is not IP.
std::size_t FlowBucket(std::span<const uint8_t> packet) {
  if (packet.empty()) return 0;
  std::span<const uint8_t> addresses;
  std::size_t transport = 0;
  uint8_t protocol = 0;
  if (packet[0] >> 4 == 4 && packet.size() >= 20) {
    addresses = packet.subspan(12, 8);
    transport = (packet[0] & 0x0f) * 4u;
    protocol = packet[9];
  } else if (packet[0] >> 4 == 6 && packet.size() >= 40) {
    addresses = packet.subspan(8, 32);
    transport = 40;
    protocol = packet[6];
  } else {
    return 0;
  }
  // FNV-1a over the addresses, the protocol and, for TCP and UDP, the ports.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  for (uint8_t byte : addresses) mix(byte);
  mix(protocol);
  if ((protocol == kProtocolTcp || protocol == kProtocolUdp) && packet.size() >= transport + 4) {
    for (uint8_t byte : packet.subspan(transport, 4)) mix(byte);
  }
  return hash % kBuckets;
}

}  // namespace

struct DeviceWriter::Lane {
  Lane(int device, asio::any_io_executor stack_executor) : device(device), stack_executor(std::move(stack_executor)) {}

  // Writes what the stack queued until the lane stops.
  void Run() {
    std::vector<Frame> batch;
    while (true) {
      {
        std::unique_lock lock(mutex);
        for (Frame& frame : batch) {
          if (spare.size() < kSpareFrames) spare.push_back(std::move(frame));
        }
        batch.clear();
        idle = true;
        wake.wait(lock, [&] { return stopping || !queued.empty(); });
        idle = false;
        if (queued.empty()) return;  // stopping, and all written
        batch.swap(queued);
        queued_bytes = 0;
      }
      Write(batch);
    }
  }

  void Write(std::vector<Frame>& batch) {
    HeldPackets written;
    for (Frame& frame : batch) {
      WriteFrame(device, frame, pieces, parts);
      if (frame.held != nullptr) written.Add(std::exchange(frame.held, nullptr));
    }
    if (!written.empty()) asio::post(stack_executor, [written = std::move(written)]() mutable { written.Release(); });
  }

  const int device;
  const asio::any_io_executor stack_executor;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Frame> queued;
  std::vector<Frame> spare;
  std::size_t queued_bytes = 0;
  bool idle = false;        // the thread waits for a packet
  bool wake_later = false;  // the stack's next WakeLanes wakes the thread
  // The thread's own: the pieces of the packet it writes.
  std::vector<std::span<const uint8_t>> pieces;
  std::vector<iovec> parts;
  bool stopping = false;
  std::thread thread;
};

DeviceWriter::DeviceWriter(int device, std::size_t lanes, asio::any_io_executor stack_executor)
    : device_(device), stack_executor_(stack_executor), bucket_lanes_(kBuckets, kNoLane) {
  for (std::size_t i = 0; i < std::min<std::size_t>(lanes, kNoLane); ++i) {
    auto lane = std::make_unique<Lane>(device, stack_executor);
    lane->thread = std::thread([lane = lane.get()] { lane->Run(); });
    lanes_.push_back(std::move(lane));
  }
}

DeviceWriter::~DeviceWriter() { Stop(); }

void DeviceWriter::Send(const OffloadHeader& header, const netstack::OutgoingPacket& packet, netstack::Stack& stack) {
  if (lanes_.empty()) {
    WriteNow(header, stack);
    return;
  }
  Lane& lane = LaneOf(packet.first());
  std::lock_guard lock(lane.mutex);
  if (lane.stopping || lane.queued_bytes > kLaneLimit) return;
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
  if (!lane.idle) return;
  if (lane.queued_bytes >= kWakeAt) {
    lane.wake.notify_one();
  } else if (!std::exchange(lane.wake_later, true) && !std::exchange(wake_posted_, true)) {
    asio::post(stack_executor_, [this] { WakeLanes(); });
  }
}

void DeviceWriter::WriteNow(const OffloadHeader& header, netstack::Stack& stack) {
  if (stopped_) return;
  Frame frame{.header = header, .held = stack.Hold()};
  WriteFrame(device_, frame, pieces_, parts_);
  netstack::Stack::Release(frame.held);
}

void DeviceWriter::WakeLanes() {
  wake_posted_ = false;
  for (auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (std::exchange(lane->wake_later, false) && lane->idle) lane->wake.notify_one();
  }
}

DeviceWriter::Lane& DeviceWriter::LaneOf(std::span<const uint8_t> packet) {
  uint8_t& lane = bucket_lanes_[FlowBucket(packet)];
  if (lane == kNoLane) lane = static_cast<uint8_t>(next_lane_++ % lanes_.size());
  return *lanes_[lane];
}

void DeviceWriter::Stop() {
  stopped_ = true;
  for (auto& lane : lanes_) {
    {
      std::lock_guard lock(lane->mutex);
      lane->stopping = true;
    }
    lane->wake.notify_one();
  }
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

}  // namespace pellora::proxycore::tun
