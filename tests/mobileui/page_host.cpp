// The page's test host: the real application on the loopback test network
// (service emulator, a real ss-server as the node, the testnet engine and
// core, the system proxy in a GSettings keyfile of a temporary home), driven
// by a browser test over standard input and output, one JSON object per
// line.
//
// Out, first: {"page": the assembled document}. Then, per line in:
//   {"id": n, "call": name, "args": [...]}  a bound function, run one at a
//       time as the window runs them: {"id": n, "ok": true, "value": v} or
//       {"id": n, "ok": false, "error": text}
//   {"id": n, "requests": path}  what reached the emulator for `path`:
//       {"id": n, "ok": true, "value": [...]}
//   {"id": n, "fault": order}  orders the emulator to misbehave
//       (tools/service-emulator/README.md): {"id": n, "ok": true}
// At the end of the input the application shuts down as at a window's close.

#include <iostream>
#include <string>

#include "desktop/core_digest.h"
#include "desktop/decoration_digest.h"
#include "desktop/decoration_pack.h"
#include "endpoints/endpoints.h"
#include "mobileui/page.h"
#include "shell/page_bridge.h"
#include "ss_node.h"
#include "support/testnet.h"
#include "winhost/data_dir.h"
#include "winhost/temp_home.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Before main: the GSettings of this process use a keyfile in a temporary
// home, where the data folder lives too.
winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (Home(), true);

void Reply(const json::Value& message) { std::cout << json::Write(message) << std::endl; }

int Serve() {
  auto net = testsupport::Testnet::Start();
  if (!net) return std::cerr << "page host: " << net.error().text() << "\n", 1;
  auto node = desktop::testing::SsNodeServer::Start(Home().root());
  if (!node) return std::cerr << "page host: ss-server did not come up\n", 1;
  json::Value world = json::Value::object();
  world["nodes"] = {node->Node("de-a", "DE"), node->Node("de-b", "DE"), node->Node("nl-a", "NL")};
  if (auto set = (*net)->World(world); !set) return std::cerr << "page host: " << set.error().text() << "\n", 1;

  auto dir = winhost::DataDir();
  auto client = backend::Client::New(endpoints::ServiceBaseURL());
  if (!dir || !client) return std::cerr << "page host: no data folder or client\n", 1;
  const fs::path root = PELLORA_TESTNET_ROOT;
  shell::Application app(
      {.Dir = *dir,
       .Engine = {.Root = root, .CoreSHA256 = std::string(desktop::coreSHA256()), .Self = root / "pellora-desktop"},
       .Client = std::move(*client),
       .LoadDecoration =
           [ca = (*net)->ca_file()](const Context& ctx, const fs::path& dir) {
             return desktop::LoadDecoration(ctx, dir,
                                            {.url = endpoints::ServiceBaseURL() + desktop::kDecorationPath,
                                             .ca_file = ca,
                                             .sha256 = std::string(desktop::decorationSHA256())});
           },
       .Elevated = [] { return true; },
       .Elevate = []() -> Result<> { return {}; }});
  const auto functions = shell::BindPage(app);
  app.StartSampling();
  Reply({{"page", mobileui::HTML()}});

  for (std::string line; std::getline(std::cin, line);) {
    auto message = json::Parse(line);
    if (!message || !message->is_object()) continue;
    json::Value answer;
    if (message->contains("call")) {
      answer = shell::CallBound(functions, (*message)["call"].get<std::string>(), (*message)["args"]);
    } else if (message->contains("requests")) {
      auto requests = (*net)->Requests((*message)["requests"].get<std::string>());
      answer = requests ? json::Value{{"ok", true}, {"value", *requests}}
                        : json::Value{{"ok", false}, {"error", requests.error().text()}};
    } else if (message->contains("fault")) {
      auto ordered = (*net)->Fault((*message)["fault"]);
      answer = ordered ? json::Value{{"ok", true}} : json::Value{{"ok", false}, {"error", ordered.error().text()}};
    }
    answer["id"] = (*message)["id"];
    Reply(answer);
  }
  app.Shutdown();
  return 0;
}

}  // namespace
}  // namespace pellora

int main() { return pellora::Serve(); }
