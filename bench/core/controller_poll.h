#pragma once

// Load on a core's controller: a thread that asks GET /connections at a
// fixed pace, as the desktop does while connected, and records how long
// each answer took. Loopback only; each request waits at most 2 s.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellora::bench {

class ControllerPoller {
 public:
  ControllerPoller(uint16_t port, std::string secret, std::chrono::milliseconds interval);
  ~ControllerPoller();
  ControllerPoller(const ControllerPoller&) = delete;
  ControllerPoller& operator=(const ControllerPoller&) = delete;

  // Milliseconds from request to the answer's last byte, for every answer
  // with status 200 so far.
  std::vector<double> AnswerTimes() const;

 private:
  void Run(uint16_t port, const std::string& secret, std::chrono::milliseconds interval);

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<double> times_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace pellora::bench
