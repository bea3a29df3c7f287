#pragma once

// The desktop program's window on GTK 3 and WebKitGTK: one web view that
// shows the page, with the page's functions bound as functions of its window
// object that return promises. Calls arrive on the window thread (the GTK
// main loop) one at a time; a function's JSON value resolves the promise,
// its error text rejects it.

#include <filesystem>
#include <memory>

#include "shell/startup.h"

namespace pellora::window {

// A window whose browser data lives in `dataDir`/WebView2; null when no
// display can be opened.
std::unique_ptr<shell::Window> MakePageWindow(const std::filesystem::path& dataDir);

}  // namespace pellora::window
