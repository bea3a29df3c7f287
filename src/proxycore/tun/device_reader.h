#pragma once

// Reads the packets the kernel sends into the TUN device and hands them to
// the stack, in the order read, each straight into the stack's memory.
//
// The stack's thread reads the device itself while it keeps up: a packet
// then reaches lwIP without crossing threads, which a download needs for
// its acknowledgements. A full burst of a megabyte or more is an upload at
// full speed, where copying the packets out of the kernel is most of that
// thread's work; a helper thread then takes the reading over and hands
// what it read across, while the stack's thread feeds it to lwIP. The
// helper gives the reading back as soon as the device is empty, or once it
// is a few megabytes ahead of the stack. Only one of the two reads at a
// time, and the stack takes in what the helper read before it reads
// again, so the packets keep their order. After each burst, the stack
// sends the acknowledgements it held back for it
// (netstack::StackConfig::acknowledge_per_burst).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/asio.h"
#include "netstack/stack.h"

namespace pellora::proxycore::tun {

class DeviceReader {
 public:
  // Reads `device` for `stack` from Start on; both stay until Stop.
  DeviceReader(asio::posix::stream_descriptor& device, netstack::Stack& stack);
  ~DeviceReader();
  DeviceReader(const DeviceReader&) = delete;
  DeviceReader& operator=(const DeviceReader&) = delete;

  // Starts reading; on the stack's executor.
  void Start();
  // Stops the helper, on the stack's executor or while no thread runs it;
  // the device may close after. The stack's thread reads on until the
  // device closes.
  void Stop();

 private:
  // A packet the helper read: in its room behind the device's header.
  struct Arrived {
    std::string room;
    std::size_t length;
  };

  // The reading on the stack's thread, until it hands over or the device
  // closes.
  asio::awaitable<void> ReadHere();
  // Gives the reading to the helper; false once stopping.
  bool HandOver();
  // The helper's thread.
  void Help();
  // Reads until the device is empty, fails, or kBurst packets came; true
  // when the device had more. On the helper's thread.
  bool ReadBurst(std::vector<Arrived>& burst);
  // On the stack's executor: feeds the stack what the helper read, and
  // reads here again once the helper gave the reading back.
  void TakeArrived();

  asio::posix::stream_descriptor& device_;
  netstack::Stack& stack_;
  std::string helper_room_;  // the helper's room, filled by no packet yet
  std::mutex mutex_;
  std::condition_variable wake_;
  bool helping_ = false;      // the helper has the reading
  bool handed_back_ = false;  // the helper gave it back; the next TakeArrived reads here again
  bool take_posted_ = false;  // a TakeArrived waits on the stack's executor
  bool stopping_ = false;
  std::vector<Arrived> arrived_;
  std::vector<Arrived> taken_;  // TakeArrived's, on the stack's executor
  std::thread helper_;          // last: its thread uses the members above
};

}  // namespace pellora::proxycore::tun
