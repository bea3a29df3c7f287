#include "shell/page_bridge.h"

#include <memory>

namespace pellora::shell {
namespace {

// The page's arguments decoded into `out...`: exactly that many, each of
// the parameter's JSON type.
template <class... T>
bool Arguments(const json::Value& args, T&... out) {
  if (!args.is_array() || args.size() != sizeof...(T)) return false;
  std::size_t i = 0;
  return (json::Read(args[i++], out) && ...);
}

// A function without arguments that always resolves.
BoundFunction Resolving(std::function<json::Value()> value) {
  return [value = std::move(value)](const json::Value& args) -> Result<json::Value> {
    if (!Arguments(args)) return Fail(kInvalidArguments);
    return value();
  };
}

// runTask and taskResult over one task queue.
std::vector<Binding> bindTasks(Application& app) {
  auto queue = std::make_shared<TaskQueue>(PageTasks(app), app.tasks());
  BoundFunction run = [queue](const json::Value& args) -> Result<json::Value> {
    std::string name, argument;
    if (!Arguments(args, name, argument)) return Fail(kInvalidArguments);
    auto number = queue->Run(name, argument);
    if (!number) return Fail(number.error());
    return json::Value(*number);
  };
  BoundFunction result = [queue](const json::Value& args) -> Result<json::Value> {
    int64_t number = 0;
    if (!Arguments(args, number)) return Fail(kInvalidArguments);
    return json::Value(queue->Reply(number));
  };
  return {{"runTask", std::move(run)}, {"taskResult", std::move(result)}};
}

std::string Tail(std::string text, std::size_t bytes) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

json::Value CallBound(const std::vector<Binding>& functions, std::string_view name, const json::Value& args) {
  for (const auto& f : functions) {
    if (f.Name != name) continue;
    auto result = f.Call(args);
    if (!result) return {{"ok", false}, {"error", result.error().text()}};
    return {{"ok", true}, {"value", *result}};
  }
  return {{"ok", false}, {"error", "unknown function"}};
}

std::vector<Binding> BindPage(Application& app) {
  std::vector<Binding> out = bindTasks(app);
  out.push_back({"loadSettings", Resolving([&app] { return json::Value(app.load()); })});
  out.push_back({"saveSettings", [&app](const json::Value& args) -> Result<json::Value> {
                   Preferences p;
                   if (!args.is_array() || args.size() != 1 || !Read(args[0], p)) return Fail(kInvalidArguments);
                   if (auto saved = app.save(std::move(p)); !saved) return Fail(saved.error());
                   return json::Value();
                 }});
  out.push_back({"toggleVPN", [&app](const json::Value& args) -> Result<json::Value> {
                   if (!Arguments(args)) return Fail(kInvalidArguments);
                   if (auto toggled = app.toggle(); !toggled) return Fail(toggled.error());
                   return json::Value();
                 }});
  out.push_back({"vpnStatus", Resolving([&app] { return json::Value(app.status()); })});
  out.push_back({"loadHalloween", Resolving([&app] { return app.startAssets(), json::Value(); })});
  out.push_back({"getHalloween", Resolving([&app] { return app.decoration(); })});
  out.push_back(
      {"getDiagnostics", Resolving([&app] { return json::Value(Tail(app.diagnostics(), kDiagnosticsPageBytes)); })});
  return out;
}

}  // namespace pellora::shell
