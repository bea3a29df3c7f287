// pellora-desktop: the program the user starts. For now it only names itself;
// the window, the session wiring and the run modes come with the shell.

#include <cstdio>

int main() {
  std::puts("pellora-desktop 0.1.5: the Pellora VPN desktop program");
  return 0;
}
