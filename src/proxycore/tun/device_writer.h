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
//
// The data of a TCP flow may also be written on the thread that relays the
// flow (WriteFlowOn), while several flows carry data at once and their
// relays and writers, one of each per flow, need every processor. That
// thread has just read those bytes from its socket, so they are still in
// its processor's cache; a lane's thread would fetch them from another
// processor's. When every processor has work, that fetch costs more than
// the lane's work in parallel saves. A lone flow, or a few on many
// processors, keep their lanes (or the stack's thread), which then run
// beside their relays. Packets without data keep to the lanes. A flow
// moves from one lane to another only once the packets it queued on the
// first are written, so that its packets still enter the kernel in order.

#include <sys/uio.h>

#include <bitset>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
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
  // `processors` is how many the process may run on (see above).
  DeviceWriter(int device, std::size_t lanes, asio::any_io_executor stack_executor, std::size_t processors = 1);
  ~DeviceWriter();
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  // Queues `packet` behind `header` on its flow's lane; from `stack`'s
  // output function.
  void Send(const OffloadHeader& header, const netstack::OutgoingPacket& packet, netstack::Stack& stack);
  // From now on, the data packets the stack sends on the TCP flow between
  // `source` and `destination` may be written on `relay`, the executor of
  // the thread that relays the flow; on the stack's executor. What that
  // executor has not written by Stop, Stop writes. A later flow of the
  // same bucket takes this one's place.
  void WriteFlowOn(const asio::ip::tcp::endpoint& source, const asio::ip::tcp::endpoint& destination,
                   asio::any_io_executor relay);
  // Writes what is queued, then stops the threads; every later Send is
  // dropped.
  void Stop();

  // Flows are put in this many buckets by a hash of their addresses and
  // ports.
  static constexpr std::size_t kBuckets = 1024;

 private:
  static constexpr uint8_t kNoLane = 0xff;  // above the most lanes there are
  struct Lane;
  // Where a bucket's packets go, by their lanes' places in lanes_.
  struct Route {
    uint8_t thread_lane = kNoLane;  // its lane with a thread, from its first packet on
    uint8_t relay = kNoLane;        // its relay's lane, after WriteFlowOn
    uint8_t last = kNoLane;         // the lane of its last packet; kNoLane: written at once
    uint64_t last_number = 0;       // that packet's number on that lane
  };
  // The lane for the next packet of `bucket`, whose route is `route`;
  // kNoLane to write it at once.
  uint8_t LaneFor(Route& route, std::size_t bucket, bool tcp_data);
  // Counts the data packet of a relayed `bucket`; true while several
  // relayed buckets carry data, with a relay and a writer each at least as
  // many as the processors.
  bool ProcessorsBusy(std::size_t bucket);
  // Writes the packet in `stack`'s output function into the device.
  void WriteNow(const OffloadHeader& header, netstack::Stack& stack);
  // On the stack's executor: wakes the lanes whose wake was put off.
  void WakeLanes();

  const int device_;
  asio::any_io_executor stack_executor_;
  const std::size_t processors_;
  bool wake_posted_ = false;  // a WakeLanes waits on the stack's executor
  bool stopped_ = false;      // Stop was called
  // WriteNow's pieces of a packet.
  std::vector<std::span<const uint8_t>> pieces_;
  std::vector<iovec> parts_;
  // The lanes with threads, then those of relays; shared with the relays'
  // executors, whose Drains may still run after the writer is gone.
  std::vector<std::shared_ptr<Lane>> lanes_;
  std::size_t thread_lanes_ = 0;
  std::vector<Route> routes_;  // by bucket
  std::size_t next_lane_ = 0;
  // The relayed buckets with data in this period, and how many had some in
  // the last one.
  std::bitset<kBuckets> busy_now_;
  std::size_t busy_before_ = 0;
  std::chrono::steady_clock::time_point period_start_;
};

}  // namespace pellora::proxycore::tun
