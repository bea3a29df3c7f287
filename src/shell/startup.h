#pragma once

// The desktop program's start-up and run modes:
//
//   --proxy-watch <pid>   the proxy guardian: waits for <pid> to end, then
//                         puts the system proxy back; no window, no lock
//   --connect-once ...    a normal start that waits up to about 3 s for a
//                         closing instance's lock and connects at once (the
//                         elevated restart for TUN mode)
//   anything else         a normal start; ends at once while another
//                         instance of the user runs
//
// A normal start takes the instance lock, undoes a system proxy and removes
// runtime folders left behind by an earlier run, builds the application,
// opens the window with the page's functions bound, starts the sampling
// loop and runs the window until it closes; then it disconnects (10 s) and
// exits. The exit status is 0 in every case.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "shell/page_bridge.h"

namespace pellora::shell {

inline constexpr std::string_view kConnectOnceFlag = "--connect-once";

// The window the page lives in, made by the window layer.
class Window {
 public:
  virtual ~Window() = default;
  // Binds `functions` in their order, loads the page and shows the window.
  virtual void Show(std::vector<Binding> functions) = 0;
  // Runs the window's message loop until the window is closed or ended.
  virtual void Run() = 0;
  // Ends the message loop; safe from any thread.
  virtual void Terminate() = 0;
};

struct ProgramSetup {
  std::filesystem::path Root;  // the install root
  std::string CoreSHA256;      // the digest the core must have
  std::filesystem::path Self;  // this program's executable
  std::string ServiceBase;     // the service's HTTPS base address
  DecorationLoader LoadDecoration;
  // Creates the window for the data folder; null when it cannot be made,
  // and the program then ends without one.
  std::function<std::unique_ptr<Window>(const std::filesystem::path& dataDir)> MakeWindow;
};

// Runs the program for the arguments after its name; the exit status.
int RunDesktop(std::span<const std::string_view> args, const ProgramSetup& program);

}  // namespace pellora::shell
