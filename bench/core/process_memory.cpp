#include "core/process_memory.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

namespace pellora::bench {

int FindPid(const std::string& config) {
  DIR* proc = opendir("/proc");
  int found = -1;
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(config) != std::string::npos && cmdline.find(std::string("sh\0-c", 5)) == std::string::npos) {
      found = std::stoi(pid);
      break;
    }
  }
  if (proc) closedir(proc);
  return found;
}

double MemoryMiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

}  // namespace pellora::bench
