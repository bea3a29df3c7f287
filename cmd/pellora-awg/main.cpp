// pellora-awg: the AmneziaWG worker that pellora-desktop starts for an
// AmneziaWG assignment. For now it only names itself.

#include <cstdio>

int main() {
  std::puts("pellora-awg 0.1.5: the Pellora AmneziaWG worker");
  return 0;
}
