// pellora-core: the proxy core that pellora-desktop configures and
// supervises. For now it only names itself.

#include <cstdio>

int main() {
  std::puts("pellora-core 0.1.5: the Pellora proxy core");
  return 0;
}
