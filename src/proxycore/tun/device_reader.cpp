#include "proxycore/tun/device_reader.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <utility>

#include "net/capture.h"
#include "proxycore/log/log.h"
#include "proxycore/tun/offload.h"

namespace pellora::proxycore::tun {
namespace {

// Packets taken from the device in one go once it has some: the stack then
// receives several segments of a flow before the flow's reader runs, and
// the reader, on another thread, is woken once for all of them; so is the
// writer lane that takes their acknowledgements (device_writer.h).
constexpr int kBurst = 32;
// A full burst read on the stack's thread of this many bytes hands the
// reading over to the helper.
constexpr std::size_t kHandOverAt = 1 << 20;
// Packets the helper may be ahead of the stack before it gives the reading
// back: then the stack's thread reads only as fast as lwIP takes them in.
constexpr std::size_t kMostAhead = 64;

}  // namespace

DeviceReader::DeviceReader(asio::posix::stream_descriptor& device, netstack::Stack& stack)
    : device_(device), stack_(stack), helper_([this] { Help(); }) {}

DeviceReader::~DeviceReader() { Stop(); }

void DeviceReader::Start() {
  error_code ec;
  device_.non_blocking(true, ec);  // the reads after the first return at once
  asio::co_spawn(stack_.executor(), ReadHere(), log::LogEscaped("tun device"));
}

void DeviceReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
}

asio::awaitable<void> DeviceReader::ReadHere() {
  auto room = [&] {
    std::span<uint8_t> frame = stack_.InputRoom(kOffloadHeaderSize);
    return asio::buffer(frame.data(), frame.size());
  };
  error_code ec;
  while (true) {
    asio::mutable_buffer frame = room();
    std::size_t n = co_await device_.async_read_some(frame, net::Capture(ec));
    // Each frame read goes to the stack before the next read: a read
    // reuses the room of a frame the stack did not take.
    std::size_t bytes = 0;
    for (int burst = 1; !ec; ++burst) {
      bytes += n;
      const std::span<uint8_t> packet = FromDevice({static_cast<uint8_t*>(frame.data()), n});
      if (!packet.empty()) stack_.InputFilled(packet.size());
      if (burst == kBurst) break;
      frame = room();
      n = device_.read_some(frame, ec);
    }
    stack_.AcknowledgeReceived();
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == asio::error::eof) co_return;
    // A full burst: the device has more.
    if (!ec && bytes >= kHandOverAt && HandOver()) co_return;
  }
}

bool DeviceReader::HandOver() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    helping_ = true;
  }
  wake_.notify_one();
  return true;
}

void DeviceReader::Help() {
  std::vector<Arrived> burst;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || helping_; });
    if (!helping_) return;  // stopping
    bool more = false;      // stopping gives the reading back at once
    if (!stopping_) {
      lock.unlock();
      more = ReadBurst(burst);
      lock.lock();
    }
    for (Arrived& packet : burst) arrived_.push_back(std::move(packet));
    burst.clear();
    if (!more || arrived_.size() >= kMostAhead) {
      helping_ = false;
      handed_back_ = true;
    }
    if (!std::exchange(take_posted_, true)) asio::post(stack_.executor(), [this] { TakeArrived(); });
  }
}

bool DeviceReader::ReadBurst(std::vector<Arrived>& burst) {
  for (int i = 0; i < kBurst; ++i) {
    if (helper_room_.empty()) helper_room_ = stack_.SpareRoom(kOffloadHeaderSize);
    const ssize_t n = ::read(device_.native_handle(), helper_room_.data(), helper_room_.size());
    if (n <= 0) return false;  // empty, or closing: the stack's thread sees which
    const std::span<uint8_t> packet =
        FromDevice({reinterpret_cast<uint8_t*>(helper_room_.data()), static_cast<std::size_t>(n)});
    if (!packet.empty()) burst.push_back({std::exchange(helper_room_, {}), packet.size()});
  }
  return true;
}

void DeviceReader::TakeArrived() {
  bool read_here = false;
  {
    std::lock_guard lock(mutex_);
    taken_.swap(arrived_);  // both keep their room from one hand-over to the next
    take_posted_ = false;
    read_here = std::exchange(handed_back_, false);
  }
  for (Arrived& packet : taken_) stack_.InputFilled(std::move(packet.room), kOffloadHeaderSize, packet.length);
  taken_.clear();
  stack_.AcknowledgeReceived();
  if (read_here) asio::co_spawn(stack_.executor(), ReadHere(), log::LogEscaped("tun device"));
}

}  // namespace pellora::proxycore::tun
