// Runs OpenUpdateURL for the link given as the only argument; exit status 0
// on success, 1 on an error (its text on standard error). The tests start it
// as an ordinary user, because the operation refuses to run as root.

#include <cstdio>

#include "winhost/update_link.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = pellora::winhost::OpenUpdateURL(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  return 0;
}
