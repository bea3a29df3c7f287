// The page's tasks: what each task name runs, under which deadline, and the
// value it hands back. A task fails with "request_failed" whatever the cause
// (the task queue hides it); a value set beside a failure still reaches the
// page.

#include "update/update_rules.h"
#include "desktop/engine.h"
#include "shell/page_bridge.h"
#include "winhost/append_file.h"
#include "winhost/processes.h"
#include "winhost/update_link.h"

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kViewDeadline = 10s;
constexpr auto kServiceDeadline = 15s;
constexpr auto kUpdateDeadline = 10s;

// Stores a successful result's value; false on failure.
template <class T>
bool Deliver(const Result<T>& result, json::Value& value) {
  if (!result) return false;
  value = *result;
  return true;
}

bool Done(const Result<>& result) { return result.has_value(); }

struct Update {
  bool Available = false;
  std::string URL;
  json::Value Object;  // what the page sees
};

// The update check: asks the service which version is current and whether
// its download link passes the update-link rule.
Update CheckUpdate(Application& app) {
  auto answer = app.client().WindowsUpdate(app.tasks().life().WithTimeout(kUpdateDeadline), kAppVersion);
  auto text = [&answer](const char* name) {
    const json::Value* member = answer ? json::Find(*answer, name) : nullptr;
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
  };
  const std::string latest = text("latest");
  const std::string url = text("url");
  const bool available =
      answer.has_value() && update::NewerVersion(kAppVersion, latest) && update::SafeWindowsUpdateURL(url);
  json::Value object = json::Value::object();
  object["version"] = kAppVersion;
  object["latest"] = latest;
  object["url"] = url;
  object["available"] = available;
  object["serverReached"] = answer.has_value();
  return {available, url, std::move(object)};
}

}  // namespace

TaskTable PageTasks(Application& app) {
  auto view = [&app] { return app.tasks().life().WithTimeout(kViewDeadline); };
  auto service = [&app] { return app.tasks().life().WithTimeout(kServiceDeadline); };
  return {
      {"conns", [&app, view](const std::string&, json::Value& v) { return Deliver(app.engine().Conns(view()), v); }},
      {"rules", [&app, view](const std::string&, json::Value& v) { return Deliver(app.engine().Rules(view()), v); }},
      {"rebind",
       [&app, service](const std::string&, json::Value&) {
         return Done(app.client().Rebind(service(), app.load().Key, app.device()));
       }},
      {"update", [&app](const std::string&, json::Value& v) { return v = CheckUpdate(app).Object, true; }},
      {"proxies",
       [&app, view](const std::string&, json::Value& v) { return Deliver(app.engine().Proxies(view()), v); }},
      {"profiles", [&app](const std::string&, json::Value& v) { return v = app.engine().Profiles(), true; }},
      {"provider", [&app](const std::string&, json::Value&) { return Done(app.changeProvider()); }},
      {"checkKey", [&app](const std::string& key, json::Value& v) { return Deliver(app.checkKey(key), v); }},
      {"sendLogs",
       [&app, service](const std::string&, json::Value&) {
         return Done(app.client().SendLogs(service(), app.diagnostics(), app.device()));
       }},
      {"countries", [&app](const std::string&, json::Value& v) { return Deliver(app.countries(), v); }},
      {"mixedPort",
       [&app](const std::string&, json::Value& v) {
         return v = {{"port", app.engine().MixedListenerPort()}}, true;
       }},
      {"clearLogs",
       [&app](const std::string&, json::Value&) {
         (void)winhost::ClearFile(app.dir() / kEventLogFile);
         std::error_code ignored;
         std::filesystem::remove(app.dir() / desktop::kCoreLastLog, ignored);
         return true;
       }},
      {"closeConn",
       [&app, view](const std::string& id, json::Value&) { return Done(app.engine().CloseConn(view(), id)); }},
      {"openUpdate",
       [&app](const std::string&, json::Value& v) {
         Update update = CheckUpdate(app);
         v = std::move(update.Object);
         return update.Available && Done(winhost::OpenUpdateURL(update.URL));
       }},
      {"recommended",
       [&app, view](const std::string&, json::Value& v) {
         auto sites = app.client().RecommendedSites(view());
         if (!sites) return false;
         v = sites->empty() ? json::Value() : json::Value(*sites);
         return true;
       }},
      {"runningApps", [](const std::string&, json::Value& v) { return v = winhost::RunningProcesses(), true; }},
      {"selectProxy",
       [&app, view](const std::string& name, json::Value&) { return Done(app.engine().SelectProxy(view(), name)); }},
      {"plannedRules", [&app](const std::string&, json::Value& v) { return v = app.engine().PlannedRules(), true; }},
      {"chooseCountry", [&app](const std::string& id, json::Value&) { return Done(app.changeCountry(id)); }},
  };
}

}  // namespace pellora::shell
