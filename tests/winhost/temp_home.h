#pragma once

// A temporary home for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// point into a fresh folder that is removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace pellora::winhost::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellora-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::unsetenv("PKEXEC_UID");
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data" / "pellora"; }
  std::filesystem::path key() const { return root_ / "config" / "pellora" / "seal.key"; }

 private:
  std::filesystem::path root_;
};

// The one temporary home of a test binary whose GSettings go to `backend`
// ("keyfile" or "memory"). Call it during static initialisation, before GLib
// caches any folder; later calls return the same home.
inline TempHome& SettingsHome(const char* backend) {
  static TempHome home;
  ::setenv("GSETTINGS_BACKEND", backend, 1);
  return home;
}

}  // namespace pellora::winhost::testing
