#pragma once

// How a device is set up beyond its UAPI configuration: what the program
// embedding it decides, and what tests replace.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pellora::awg {

struct DeviceOptions {
  // The largest IP packet the stack sends; transport messages are padded to
  // a multiple of 16 bytes, but not past it.
  std::size_t mtu = 1420;
  // The clock every protocol time is read from, and the longest the device
  // sleeps before it reads it again. A test that moves a clock by hand gives
  // a short sleep.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::duration longest_sleep = std::chrono::hours(1);
  // More handshake messages than this within one second put the device
  // under load: it then answers those without a valid mac2 with cookie
  // replies (unless the profile disables cookies).
  uint32_t handshakes_per_second_before_cookies = 64;
};

}  // namespace pellora::awg
