#pragma once

// The page's bridge to the program: the functions the page calls as
// functions of its window object, each returning a promise. A bound function
// takes the page's arguments (a JSON array, each decoded into its parameter
// type) and gives either the JSON value the promise resolves with or the
// text it is rejected with. The window layer binds them in this order and
// runs each call on the window thread, one at a time.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/application.h"
#include "shell/task_queue.h"

namespace pellora::shell {

inline constexpr const char* kInvalidArguments = "invalid arguments";
inline constexpr std::size_t kDiagnosticsPageBytes = 12000;

using BoundFunction = std::function<Result<json::Value>(const json::Value& args)>;

struct Binding {
  std::string Name;
  BoundFunction Call;
};

// Calls the bound function `name` of `functions` with the page's `args`:
// {"ok": true, "value": v}, or {"ok": false, "error": text} when it rejects
// or no function has that name ("unknown function"). The form in which a
// window layer hands a call's outcome back to the page.
json::Value CallBound(const std::vector<Binding>& functions, std::string_view name, const json::Value& args);

// The page's tasks by name, run by the task queue's workers.
TaskTable PageTasks(Application& app);

// The bound functions in binding order: the task pair runTask and
// taskResult over a new task queue, then loadSettings, saveSettings,
// toggleVPN, vpnStatus, loadHalloween, getHalloween and getDiagnostics.
// `app` must outlive them.
std::vector<Binding> BindPage(Application& app);

}  // namespace pellora::shell
