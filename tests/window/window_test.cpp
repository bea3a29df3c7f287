// The real window on a virtual X display (Xvfb started here): its size and
// limits, the page loaded with its functions bound and answering, and a
// clean end when it is closed.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "endpoints/endpoints.h"
#include "proxycore/outbound/support/child_process.h"
#include "shell/page_bridge.h"
#include "window/page_window.h"
#include "winhost/data_dir.h"
#include "winhost/temp_home.h"

namespace pellora::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("memory"); }
const bool kHome = (Home(), true);

// A virtual display of our own, so the test never draws on a user's screen.
// Xvfb picks a free display number itself (-displayfd) and writes it to its
// output, which goes to the log; stale sockets of killed servers are no
// obstacle that way.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const std::string log = (Home().root() / "xvfb.log").string();
    xvfb_ = pellora::testing::ChildProcess::Start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, log);
    for (int i = 0; xvfb_ && i < 200; ++i) {
      std::istringstream lines(pellora::testing::ReadFile(log));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          ::setenv("DISPLAY", (":" + line).c_str(), 1);
          ::unsetenv("WAYLAND_DISPLAY");
          return;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    xvfb_.reset();
  }
  bool up() const { return xvfb_ != nullptr; }

 private:
  std::unique_ptr<pellora::testing::ChildProcess> xvfb_;
};

// Runs the main loop until `done` holds or `limit` passes.
bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration();
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

GtkWindow* PageWindowOnScreen() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title != nullptr && std::string_view(title) == "Pellora VPN") found = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return found;
}

TEST(PageWindow, OpensLoadsThePageAndClosesCleanly) {
  VirtualDisplay display;
  ASSERT_TRUE(display.up()) << "Xvfb did not start";
  auto dir = winhost::DataDir();
  auto client = backend::Client::New(endpoints::ServiceBaseURL());
  ASSERT_TRUE(dir && client);
  shell::Application app({.Dir = *dir,
                          .Engine = {.Root = Home().root(), .CoreSHA256 = "", .Self = ""},
                          .Client = std::move(*client),
                          .LoadDecoration = [](const Context&, const fs::path&) -> Result<json::Value> {
                            return Fail("decoration_unavailable");
                          },
                          .Elevated = [] { return true; },
                          .Elevate = []() -> Result<> { return {}; }});

  // The page's calls, counted by name on their way to the application.
  std::map<std::string, int> calls;
  std::vector<shell::Binding> functions = shell::BindPage(app);
  for (auto& f : functions) {
    f.Call = [&calls, name = f.Name, call = f.Call](const json::Value& args) {
      ++calls[name];
      return call(args);
    };
  }
  auto window = MakePageWindow(*dir);
  ASSERT_NE(window, nullptr);
  window->Show(std::move(functions));

  GtkWindow* shown = nullptr;
  ASSERT_TRUE(LoopUntil([&] { return (shown = PageWindowOnScreen()) != nullptr; }));
  // The page loads its settings and polls the status every 700 ms; a second
  // poll means the first one's promise settled.
  EXPECT_TRUE(LoopUntil([&] { return calls["loadSettings"] == 1 && calls["vpnStatus"] >= 2; }));
  EXPECT_TRUE(fs::exists(*dir / "WebView2"));

  int width = 0, height = 0;
  gtk_window_get_size(shown, &width, &height);
  EXPECT_EQ(width, 448);
  EXPECT_EQ(height, 890);
  gtk_window_resize(shown, 200, 200);
  LoopUntil([] { return false; }, 500ms);
  gtk_window_get_size(shown, &width, &height);
  EXPECT_GE(width, 360);
  EXPECT_GE(height, 620);

  // Closing the window ends its loop.
  std::atomic<bool> ended = false;
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    g_main_context_invoke(
        nullptr,
        +[](gpointer w) -> gboolean {
          gtk_window_close(GTK_WINDOW(w));
          return G_SOURCE_REMOVE;
        },
        shown);
  });
  window->Run();
  ended = true;
  closer.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(PageWindowOnScreen(), nullptr);
}

}  // namespace
}  // namespace pellora::window
