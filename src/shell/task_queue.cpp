#include "shell/task_queue.h"

#include <mutex>

namespace pellora::shell {

struct TaskQueue::State {
  const TaskTable table;
  std::mutex mu;
  int64_t next = 0;                    // guarded by mu
  std::map<int64_t, TaskReply> items;  // guarded by mu

  // The worker of one task: the argument decoded as a JSON string (anything
  // else reads as ""), the action run, the reply stored.
  void Work(const std::string& name, const std::string& argumentText, int64_t number) {
    std::string argument;
    (void)json::Decode(argumentText, argument);
    TaskReply reply{.Done = true};
    const auto action = table.find(name);
    if (action == table.end() || !action->second(argument, reply.Value)) reply.Error = kTaskFailed;
    std::lock_guard lock(mu);
    items[number] = std::move(reply);
  }
};

void to_json(json::Value& out, const TaskReply& reply) {
  out = json::Value::object();
  out["done"] = reply.Done;
  out["value"] = reply.Value;
  out["error"] = reply.Error;
}

TaskQueue::TaskQueue(TaskTable table, BackgroundTasks& tasks)
    : state_(std::make_shared<State>(std::move(table))), tasks_(tasks) {}

Result<int64_t> TaskQueue::Run(std::string_view name, std::string_view argument) {
  if (argument.size() > kTaskArgumentLimit) return Fail(kTaskArgumentTooLong);
  int64_t number = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->items.size() >= kTaskQueueLimit) return Fail(kTaskQueueBusy);
    number = ++state_->next;
    state_->items[number] = TaskReply{};
  }
  tasks_.Start([state = state_, name = std::string(name), argument = std::string(argument), number] {
    state->Work(name, argument, number);
  });
  return number;
}

TaskReply TaskQueue::Reply(int64_t number) {
  std::lock_guard lock(state_->mu);
  const auto found = state_->items.find(number);
  if (found == state_->items.end()) return {.Done = true, .Error = kUnknownTask};
  TaskReply reply = found->second;
  if (reply.Done) state_->items.erase(found);
  return reply;
}

}  // namespace pellora::shell
