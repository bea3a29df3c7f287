// pellora-desktop: the program the user starts. For now it names itself and
// runs the proxy guardian mode; the window, the session wiring and the other
// run modes come with the shell.

#include <cstdio>
#include <string_view>
#include <vector>

#include "desktop/proxy_recovery.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (pellora::desktop::IsProxyWatchMode(args)) return pellora::desktop::RunProxyGuardian(args[1]);
  std::puts("pellora-desktop 0.1.5: the Pellora VPN desktop program");
  return 0;
}
