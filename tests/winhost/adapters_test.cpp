// OtherVPNActive against real links in a network namespace of its own. The
// namespace belongs to one thread (unshare(CLONE_NEWNET) acts per thread), so
// the test process's own network is untouched; needs root.

#include "winhost/adapters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellora::winhost {
namespace {

// Runs `ip` in this thread's network namespace (posix_spawn forks from the
// calling thread, which the launcher of process_launch.h would not).
bool Ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OtherVPNActive, JudgesLinksThatAreUp) {
  std::vector<std::pair<std::string, bool>> seen;
  bool skipped = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = true;
      return;
    }
    auto check = [&](const std::string& step) { seen.emplace_back(step, OtherVPNActive().value_or(true)); };
    check("only lo, down");
    Ip({"link", "set", "lo", "up"});
    check("lo up");
    Ip({"link", "set", "lo", "alias", "Corporate VPN"});
    check("lo up, alias Corporate VPN");
    Ip({"link", "set", "lo", "alias", "Ethernet"});
    check("lo up, alias Ethernet");

    int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, "pltest0", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (tun < 0 || ::ioctl(tun, TUNSETIFF, &request) != 0) {
      seen.emplace_back("tun device could not be made", false);
      return;
    }
    check("tun down");
    Ip({"link", "set", "pltest0", "up"});
    check("tun up");
    ::close(tun);
    check("tun gone");
  }).join();
  if (skipped) GTEST_SKIP() << "a network namespace needs root";
  const std::vector<std::pair<std::string, bool>> expected = {{"only lo, down", false},
                                                              {"lo up", false},
                                                              {"lo up, alias Corporate VPN", true},
                                                              {"lo up, alias Ethernet", false},
                                                              {"tun down", false},
                                                              {"tun up", true},
                                                              {"tun gone", false}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace pellora::winhost
