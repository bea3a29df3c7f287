#pragma once

// Writes the stack's packets into the TUN device on threads of their own.
//
// A write into the device is where the kernel takes the packet in: it
// delivers it to the local socket or forwards it, wakes the reader and
// sends what the packet's acknowledgement lets that socket send. That is
// most of what the adapter's thread would do per byte, and it would do it
// for every flow at once. Here the stack's thread only copies each packet
// into a queue, and the writing is spread over lanes, each with a thread:
// the packets of one flow keep one lane, so that they enter the kernel in
// the order the stack sent them. Flows are put in buckets by a hash of
// their addresses and ports, and each bucket takes the next lane in turn
// when it first carries a packet, so that a few busy flows rarely share a
// lane.
//
// A lane sleeps while its queue is empty. A large packet wakes it at once;
// small ones (an upload's acknowledgements) wake it once the stack's
// executor has finished its current work, once for all of them, since a
// wake costs the stack's thread about as much as a large segment's input.
//
// A lane that has more than a few megabytes waiting drops what comes next,
// as a full link would; TCP sends it again.
//
// A large packet is not copied: the lane holds the stack's own packet
// (netstack::Stack::Hold), in its pieces, and gives it back on the stack's
// executor once written.
//
// A writer may also have no lanes: then the stack's thread writes each
// packet itself as the stack sends it. That is the better choice with few
// processors, where a lane's thread would only take turns with the
// stack's on the same ones, and every hand-over between them costs a wake.

#include <sys/uio.h>

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "netstack/stack.h"
#include "proxycore/tun/offload.h"

namespace pellora::proxycore::tun {

class DeviceWriter {
 public:
  // Starts `lanes` threads that write into `device`, which must stay open
  // until Stop, the packets of the stack whose executor is
  // `stack_executor`; with none, Send writes each packet at once. That
  // executor must run nothing more once the writer is gone (the writer
  // posts work of its own to it).
  DeviceWriter(int device, std::size_t lanes, asio::any_io_executor stack_executor);
  ~DeviceWriter();
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  // Queues `packet` behind `header` on its flow's lane; from `stack`'s
  // output function.
  void Send(const OffloadHeader& header, const netstack::OutgoingPacket& packet, netstack::Stack& stack);
  // Writes what is queued, then stops the threads; every later Send is
  // dropped.
  void Stop();

 private:
  struct Lane;
  Lane& LaneOf(std::span<const uint8_t> packet);
  // Writes the packet in `stack`'s output function into the device.
  void WriteNow(const OffloadHeader& header, netstack::Stack& stack);
  // On the stack's executor: wakes the lanes whose wake was put off.
  void WakeLanes();

  const int device_;
  asio::any_io_executor stack_executor_;
  bool wake_posted_ = false;  // a WakeLanes waits on the stack's executor
  // Without lanes: Stop was called, and WriteNow's pieces of a packet.
  bool stopped_ = false;
  std::vector<std::span<const uint8_t>> pieces_;
  std::vector<iovec> parts_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<uint8_t> bucket_lanes_;  // kNoLane until the bucket's first packet
  std::size_t next_lane_ = 0;
};

}  // namespace pellora::proxycore::tun
