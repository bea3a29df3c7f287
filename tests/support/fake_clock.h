#pragma once

// A clock that moves only when a test advances it, and an Asio timer that
// waits on it: limits of minutes run in microseconds and never depend on
// how fast the machine is. The timer polls the clock every millisecond of
// real time while it waits.

#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

namespace pellora::testing {

struct FakeClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<FakeClock>;
  static constexpr bool is_steady = true;

  static time_point now() { return time_point(duration(Ticks().load())); }
  static void Advance(duration by) { Ticks() += by.count(); }

 private:
  static std::atomic<rep>& Ticks() {
    static std::atomic<rep> ticks{0};
    return ticks;
  }
};

struct FakeClockWaitTraits {
  // The real time the event loop sleeps before it looks at the clock again.
  static FakeClock::duration to_wait_duration(const FakeClock::duration& left) {
    return left > FakeClock::duration::zero() ? FakeClock::duration(std::chrono::milliseconds(1))
                                              : FakeClock::duration::zero();
  }
  static FakeClock::duration to_wait_duration(const FakeClock::time_point& at) {
    return to_wait_duration(at - FakeClock::now());
  }
};

using FakeTimer = boost::asio::basic_waitable_timer<FakeClock, FakeClockWaitTraits>;

}  // namespace pellora::testing
