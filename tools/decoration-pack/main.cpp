// pellora-decoration-pack: writes the seasonal decoration pack (see pack.h)
// to the file named by its one argument.
//
//   pellora-decoration-pack OUT.zip

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "base/durable_file.h"
#include "pack.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pellora-decoration-pack OUT.zip\n", stderr);
    return 2;
  }
  try {
    auto archive = pellora::tools::WriteZip(pellora::tools::DecorationPackEntries());
    if (!archive) throw std::runtime_error(archive.error().text());
    if (auto written = pellora::ReplaceFileDurably(argv[1], *archive); !written) {
      throw std::runtime_error(written.error().text());
    }
    std::printf("%s: %zu bytes\n", argv[1], archive->size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellora-decoration-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
