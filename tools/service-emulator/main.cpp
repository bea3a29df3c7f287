// pellora-service-emulator: the service's HTTPS API on loopback for tests and
// the demo. See README.md.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bounded_read.h"
#include "router.h"
#include "server.h"

namespace {

constexpr const char* kUsage =
    "usage: pellora-service-emulator --cert FILE --key FILE [--port N] [--address IP]... [--world FILE]\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Failed(const std::string& what) {
  std::fprintf(stderr, "pellora-service-emulator: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellora;
  emulator::ServerOptions options;
  std::string world_file;
  bool addressGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (flag == "--cert") {
      options.cert_file = value;
    } else if (flag == "--key") {
      options.key_file = value;
    } else if (flag == "--address") {
      if (!addressGiven) options.addresses.clear();
      addressGiven = true;
      options.addresses.push_back(value);
    } else if (flag == "--world") {
      world_file = value;
    } else if (flag == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (*end != '\0' || port > 65535) return Usage();
      options.port = static_cast<uint16_t>(port);
    } else {
      return Usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return Usage();

  emulator::World world = emulator::DefaultWorld();
  auto pack = ReadFileBounded(PELLORA_DECORATION_PACK, 4 * 1024 * 1024);
  if (!pack) return Failed(std::string(PELLORA_DECORATION_PACK) + ": " + pack.error().text());
  world.decoration_zip = std::move(*pack);
  if (!world_file.empty()) {
    auto text = ReadFileBounded(world_file, 64 * 1024 * 1024);
    if (!text) return Failed(world_file + ": " + text.error().text());
    auto doc = json::Parse(*text);
    if (!doc) return Failed(world_file + ": " + doc.error().text());
    if (auto applied = emulator::ApplyWorld(*doc, world); !applied) return Failed(applied.error().text());
  }
  emulator::Router router(std::move(world));
  if (auto served = emulator::Serve(options, router); !served) return Failed(served.error().text());
  return 0;
}
