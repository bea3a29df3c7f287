#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace pellora {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace pellora
