#pragma once

// The page's task queue: the page submits a task by name with a JSON-text
// argument and gets a number at once; a worker runs the task's action in the
// background, and the page polls the number until the reply is done. A done
// reply is handed out once. At most 16 replies wait at a time (running or
// unread) and an argument holds at most 4,096 bytes.
//
// Thread-safe: mu guards the numbering and the replies; it is never held
// while an action runs. Workers run as the owner's background tasks and
// share the queue's state, so the queue may go away while they run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "shell/background_tasks.h"

namespace pellora::shell {

inline constexpr std::size_t kTaskArgumentLimit = 4096;
inline constexpr std::size_t kTaskQueueLimit = 16;
inline constexpr const char* kTaskArgumentTooLong = "task_argument_limit";
inline constexpr const char* kTaskQueueBusy = "task_queue_busy";
inline constexpr const char* kTaskFailed = "request_failed";
inline constexpr const char* kUnknownTask = "unknown_task";

struct TaskReply {
  bool Done = false;                  // "done"
  json::Value Value = json::Value();  // "value": null when there is none
  std::string Error;                  // "error": empty on success
};
void to_json(json::Value& out, const TaskReply& reply);

// A task's action: takes the decoded argument, may set `value` (also when it
// fails), returns whether it succeeded. It sets its own deadline.
using TaskAction = std::function<bool(const std::string& argument, json::Value& value)>;
// The actions by exact name.
using TaskTable = std::map<std::string, TaskAction, std::less<>>;

class TaskQueue {
 public:
  // Workers run as tasks of `tasks`, which must outlive them.
  TaskQueue(TaskTable table, BackgroundTasks& tasks);

  // Starts the task `name` with the JSON text `argument`; its number (1, 2,
  // ...). Errors: "task_argument_limit", "task_queue_busy". An unknown name
  // is accepted and fails in its worker.
  Result<int64_t> Run(std::string_view name, std::string_view argument);
  // The task's reply; a done one is removed. A number not handed out, or
  // already collected: done with "unknown_task".
  TaskReply Reply(int64_t number);

 private:
  struct State;
  std::shared_ptr<State> state_;
  BackgroundTasks& tasks_;
};

}  // namespace pellora::shell
