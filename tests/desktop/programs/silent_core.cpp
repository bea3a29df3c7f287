// A stand-in proxy core whose controller never answers: it takes the core's
// arguments, says so on its output, listens nowhere and waits to be killed.

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::printf("silent core up with %d arguments\n", argc - 1);
  std::fprintf(stderr, "silent core: no controller here (%s)\n", argc > 1 ? argv[1] : "");
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) ::sleep(1);
  return 0;
}
