#include "shell/task_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

// Polls a task until it is done (at most 5 s), as the page does.
TaskReply Await(TaskQueue& queue, int64_t number) {
  for (int i = 0; i < 500; ++i) {
    TaskReply reply = queue.Reply(number);
    if (reply.Done) return reply;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "task " << number << " never finished";
  return {};
}

std::string Text(const TaskReply& reply) { return json::Write(json::Value(reply)); }

class TaskQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { Release(); }

  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  BackgroundTasks tasks_;  // after what the actions use, so that they end first
  // "echo" returns its argument; "fails" fails with a value; "held" waits
  // until released.
  TaskQueue queue_{TaskTable{
                       {"echo", [](const std::string& argument, json::Value& value) { return value = argument, true; }},
                       {"fails",
                        [](const std::string&, json::Value& value) {
                          return value = {{"available", false}}, false;
                        }},
                       {"held",
                        [this](const std::string&, json::Value&) {
                          std::unique_lock lock(mu_);
                          released_.wait_for(lock, 10s, [this] { return release_; });
                          return true;
                        }},
                   },
                   tasks_};

  void Release() {
    std::lock_guard lock(mu_);
    release_ = true;
    released_.notify_all();
  }
};

TEST_F(TaskQueueTest, RepliesAreReadOnceAndFailuresHideTheirCause) {
  auto echo = queue_.Run("echo", R"("a key")");
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, 1);
  EXPECT_EQ(Text(Await(queue_, *echo)), R"({"done":true,"value":"a key","error":""})");
  EXPECT_EQ(Text(queue_.Reply(*echo)), R"({"done":true,"value":null,"error":"unknown_task"})");
  EXPECT_EQ(Text(queue_.Reply(99)), R"({"done":true,"value":null,"error":"unknown_task"})");

  struct Case {
    std::string name, argument, reply;
  };
  for (const Case& c : {Case{"echo", "7", R"({"done":true,"value":"","error":""})"},
                        Case{"echo", "{broken", R"({"done":true,"value":"","error":""})"},
                        Case{"fails", "", R"({"done":true,"value":{"available":false},"error":"request_failed"})"},
                        Case{"Echo", R"("x")", R"({"done":true,"value":null,"error":"request_failed"})"}}) {
    auto number = queue_.Run(c.name, c.argument);
    ASSERT_TRUE(number) << c.name;
    EXPECT_EQ(Text(Await(queue_, *number)), c.reply) << c.name << " " << c.argument;
  }
}

TEST_F(TaskQueueTest, LimitsOnArgumentsAndWaitingReplies) {
  const std::string at = "\"" + std::string(4094, 'a') + "\"";
  EXPECT_TRUE(queue_.Run("echo", at));
  EXPECT_EQ(queue_.Run("echo", at + " ").error().text(), kTaskArgumentTooLong);

  // A running task keeps its number taken; numbers go on in order.
  auto held = queue_.Run("held", "");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, 2);
  EXPECT_FALSE(queue_.Reply(*held).Done);
  std::vector<int64_t> numbers;
  for (int i = 0; i < 14; ++i) numbers.push_back(*queue_.Run("echo", "\"x\""));
  EXPECT_EQ(numbers.back(), 16);
  EXPECT_EQ(queue_.Run("echo", "").error().text(), kTaskQueueBusy);
  Await(queue_, 1);  // reading a finished reply makes room
  EXPECT_TRUE(queue_.Run("echo", ""));
  Release();
  EXPECT_EQ(Await(queue_, *held).Error, "");
}

}  // namespace
}  // namespace pellora::shell
