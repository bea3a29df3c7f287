#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace pellora {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto root = Context::Background();
  root.Cancel();  // the root cannot be cancelled
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(root.Deadline());
}

TEST(Context, CancelReachesDescendantsOnly) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithTimeout(1h);
  auto grandchild = child.WithCancel();
  auto sibling = Context::Background().WithCancel();
  parent.Cancel();
  ASSERT_TRUE(grandchild.Err());
  EXPECT_EQ(grandchild.Err()->text(), "context canceled");
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(sibling.Done());
}

TEST(Context, ChildCannotOutliveParentDeadline) {
  auto parent = Context::Background().WithTimeout(50ms);
  auto child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto tighter = parent.WithTimeout(1ms);
  EXPECT_LT(*tighter.Deadline(), *parent.Deadline());
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(tighter.Err());
  EXPECT_EQ(tighter.Err()->text(), "context deadline exceeded");
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto slept = ctx.Sleep(1h);
  canceller.join();
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().text(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Context, WaitReturnsOnPredicateDeadlineOrCancel) {
  std::mutex mu;
  std::condition_variable_any cv;
  bool ready = false;

  auto ctx = Context::Background().WithTimeout(10ms);
  std::unique_lock lock(mu);
  EXPECT_FALSE(ctx.Wait(lock, cv, [&] { return ready; }));
  EXPECT_EQ(ctx.Err()->text(), "context deadline exceeded");

  auto live = Context::Background().WithCancel();
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    std::lock_guard g(mu);
    ready = true;
    cv.notify_all();
  });
  EXPECT_TRUE(live.Wait(lock, cv, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

}  // namespace
}  // namespace pellora
