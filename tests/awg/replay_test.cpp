#include "awg/replay.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellora::awg {
namespace {

constexpr uint64_t W = ReplayWindow::kWindow;
constexpr uint64_t Ring = ReplayWindow::kRingBits;

TEST(ReplayWindow, AcceptsEachCounterOnceWithinTheWindow) {
  struct Step {
    uint64_t counter;
    bool accepted;
  };
  // One window, fed in order; each step depends on the ones before.
  const std::vector<Step> steps = {
      {0, true},
      {0, false},             // replay
      {1, true},              //
      {9, true},              //
      {8, true},              // late but new
      {8, false},             // replay of a late one
      {W + 9, true},          // the window moves
      {9, false},             // at its bottom edge: still remembered
      {8, false},             // below it: too old
      {10, true},             // inside it, not seen
      {10 + Ring, true},      // same ring bit one turn later: the block was cleared
      {10 + Ring - W, true},  // the bottom edge of the moved window
      {9 + Ring - W, false},  // just below it
      {3 * Ring, true},       // a jump past the whole ring
      {3 * Ring - 1, true},   //
      {10 + Ring, false},     //
      {kRejectAfterMessages - 1, true},
      {kRejectAfterMessages, false},
      {~uint64_t{0}, false},
  };
  ReplayWindow window;
  for (const auto& step : steps) EXPECT_EQ(window.Accept(step.counter), step.accepted) << step.counter;
}

TEST(ReplayWindow, HoldsAtLeast2048Counters) {
  EXPECT_GE(W, 2048u);
  ReplayWindow window;
  ASSERT_TRUE(window.Accept(W));
  EXPECT_TRUE(window.Accept(0));  // exactly the window below the top
}

}  // namespace
}  // namespace pellora::awg
