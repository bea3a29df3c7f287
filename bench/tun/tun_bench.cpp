// pellora-tun-bench: pellora-core's TUN adapter beside its own mixed port.
// Two network namespaces joined by a veth pair: A holds a sink and a source
// at the TEST-NET address 192.0.2.1; B holds one pellora-core with the TUN
// section the desktop program writes (auto-route, strict-route, MTU 1280)
// and every rule DIRECT. Programs in B reach A in two ways through that one
// core: plain sockets, which the routes carry into the adapter, and SOCKS5
// to the mixed port on B's loopback. Prints upload (B -> sink) and download
// (source -> B) with 1 and 4 streams, each the median of 3 runs with the
// two modes taking turns, the core's CPU time (user + system, from /proc)
// per gigabit carried, and the ratio TUN / mixed port of each.
//
// Both namespaces' TCP uses one congestion control, cubic unless another
// is named: the default of Windows and Linux, so that the figures do not
// follow the host's own choice (BBR paces each connection at the rate it
// measured, which hides much of what either mode could carry).
//
//   pellora-tun-bench [seconds-per-run [mode [congestion-control]]]
//   (default 1.5; needs root; with a mode, "tun" or "mixed", only that one
//   runs: for a profiler; "" runs both)
//
// Only the benchmark's own namespaces carry traffic; every run is bounded in
// time and the stream count fixed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/client_configs.h"
#include "core/load.h"
#include "core/process_memory.h"
#include "core/source.h"
#include "support/namespace_lab.h"

namespace pellora::bench {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::EnterNamespace;
using testing::NamespaceLab;

constexpr std::array<uint8_t, 4> kFarEnd = {192, 0, 2, 1};
constexpr uint16_t kSinkPort = 5001, kSourcePort = 5002;
// B is the benchmark's own namespace: fixed ports clash with nobody.
constexpr uint16_t kMixedPort = 7890, kControllerPort = 9190;
constexpr int kStreamCounts[2] = {1, 4};
constexpr int kRuns = 3;
constexpr int kModes = 2;
constexpr const char* kModeNames[kModes] = {"tun", "mixed port"};

// Each cell of a table: upload then download, with 1 and 4 streams.
struct Figures {
  double rate[2][2] = {};  // Mb/s: [up, down][streams]
  double cpu[2][2] = {};   // core CPU seconds per gigabit
};

// Everything of one run the tables need.
struct Sample {
  double mbps = 0;
  double cpu_per_gbit = 0;
};

// User and system time of `pid` in seconds, all its threads.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces: state is
  // field 3, utime 14 and stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One measurement with the core's CPU time read over its counted interval.
// `run` takes the interval's edge and returns bytes per second.
Sample Measure(int core_pid, const std::function<double(const IntervalEdge&)>& run) {
  double cpu[2] = {0, 0};
  std::chrono::steady_clock::time_point at[2];
  int edges = 0;
  const double rate = run([&] {
    if (edges < 2) {
      cpu[edges] = CpuSeconds(core_pid);
      at[edges++] = std::chrono::steady_clock::now();
    }
  });
  const double gbits = rate * 8 * std::chrono::duration<double>(at[1] - at[0]).count() / 1e9;
  return {rate * 8 / 1e6, gbits > 0 ? (cpu[1] - cpu[0]) / gbits : 0};
}

// How each mode reaches a port of the far end from inside B.
Connect ConnectThrough(int mode, uint16_t port) {
  if (mode == 0) return [port] { return TcpConnect(kFarEnd, port); };
  return [port] { return Socks5Connect({.proxy_port = kMixedPort, .address = kFarEnd, .port = port}); };
}

// Both modes, on a thread inside B so that its sockets are B's.
void MeasureModes(const std::string& ns_b, int core_pid, Sink& sink, std::chrono::milliseconds duration,
                  const std::string& only, Figures (&figures)[kModes]) {
  std::thread([&] {
    EnterNamespace inside(ns_b);
    if (!inside.entered()) return;
    for (int s = 0; s < 2; ++s) {
      std::vector<Sample> samples[kModes][2];
      for (int run = 0; run < kRuns; ++run) {
        for (int mode = 0; mode < kModes; ++mode) {
          if (std::string(kModeNames[mode]).find(only) == std::string::npos) continue;
          samples[mode][0].push_back(Measure(core_pid, [&](const IntervalEdge& edge) {
            return Throughput(ConnectThrough(mode, kSinkPort), sink, kStreamCounts[s], duration, edge);
          }));
          samples[mode][1].push_back(Measure(core_pid, [&](const IntervalEdge& edge) {
            return DownloadThroughput(ConnectThrough(mode, kSourcePort), kStreamCounts[s], duration, edge);
          }));
        }
      }
      for (int mode = 0; mode < kModes; ++mode) {
        for (int way = 0; way < 2 && !samples[mode][way].empty(); ++way) {
          std::vector<double> rates, cpu;
          for (const Sample& sample : samples[mode][way]) {
            rates.push_back(sample.mbps);
            cpu.push_back(sample.cpu_per_gbit);
          }
          figures[mode].rate[way][s] = Median(rates);
          figures[mode].cpu[way][s] = Median(cpu);
        }
      }
    }
  }).join();
}

// The configuration the desktop program writes for TUN mode, every rule DIRECT.
std::string TunCoreConfig() {
  json::Value config = json::Parse(CoreConfig(kMixedPort, kControllerPort, nullptr)).value();
  config["tun"] = {{"enable", true},
                   {"device", "PelloraVPN"},
                   {"mtu", 1280},
                   {"stack", "gvisor"},
                   {"auto-route", true},
                   {"strict-route", true},
                   {"auto-detect-interface", true},
                   {"dns-hijack", {"any:53", "tcp://any:53"}}};
  return json::Write(config);
}

// Whether the adapter carries a connection to the sink within 10 s.
bool AdapterCarries(const std::string& ns_b) {
  bool carried = false;
  std::thread([&] {
    EnterNamespace inside(ns_b);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (inside.entered() && !carried && std::chrono::steady_clock::now() < give_up) {
      const int fd = TcpConnect(kFarEnd, kSinkPort);
      carried = fd >= 0;
      if (carried) close(fd);
      std::this_thread::sleep_for(100ms);
    }
  }).join();
  return carried;
}

void PrintTable(const char* title, const char* format, double (Figures::*cells)[2][2], const Figures (&f)[kModes]) {
  std::printf("\n%s\n%-12s %10s %10s %10s %10s\n", title, "mode", "up 1", "up 4", "down 1", "down 4");
  for (int mode = 0; mode < kModes; ++mode) {
    std::printf("%-12s", kModeNames[mode]);
    for (int way = 0; way < 2; ++way) {
      for (int s = 0; s < 2; ++s) std::printf(format, (f[mode].*cells)[way][s]);
    }
    std::printf("\n");
  }
  std::printf("%-12s", "tun / mixed");
  for (int way = 0; way < 2; ++way) {
    for (int s = 0; s < 2; ++s) {
      const double mixed = (f[1].*cells)[way][s];
      std::printf(" %10.2f", mixed > 0 ? (f[0].*cells)[way][s] / mixed : 0.0);
    }
  }
  std::printf("\n");
}

// Makes `algorithm` the congestion control of the TCP connections made
// in `ns` from now on.
bool UseCongestionControl(const std::string& ns, const std::string& algorithm) {
  return testing::RunCommand(
      {"ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.tcp_congestion_control=" + algorithm});
}

int Run(std::chrono::milliseconds duration, const std::string& only, const std::string& congestion_control) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "pellora-tun-bench needs root for network namespaces and a TUN device\n");
    return 2;
  }
  NamespaceLab lab;
  if (!lab.MakeNetwork()) {
    std::fprintf(stderr, "the namespaces did not come up\n");
    return 1;
  }
  if (!UseCongestionControl(lab.ns_a(), congestion_control) || !UseCongestionControl(lab.ns_b(), congestion_control)) {
    std::fprintf(stderr, "no congestion control \"%s\" here\n", congestion_control.c_str());
    return 1;
  }
  const int sink_fd = testing::ListenIn(lab.ns_a(), testing::kPeerUnderlay, kSinkPort);
  const int source_fd = testing::ListenIn(lab.ns_a(), testing::kPeerUnderlay, kSourcePort);
  if (sink_fd < 0 || source_fd < 0) return 1;
  Sink sink(sink_fd, kSinkPort);
  Source source(source_fd, kSourcePort);

  char dir_template[] = "/tmp/pellora-tun-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string config = dir + "/config.json";
  testing::WriteFile(config, TunCoreConfig());
  auto core = ChildProcess::Start({"ip", "netns", "exec", lab.ns_b(), PELLORA_CORE_BINARY, "-d", dir, "-f", config},
                                  dir + "/core.log");
  if (!core || !testing::WaitForTcpServer(lab.ns_b(), "127.0.0.1", kMixedPort, 15s) || !AdapterCarries(lab.ns_b())) {
    std::fprintf(stderr, "pellora-core did not start its adapter (log in %s)\n", dir.c_str());
    return 1;
  }
  const int pid = FindPid(config);

  Figures figures[kModes];
  MeasureModes(lab.ns_b(), pid, sink, duration, only, figures);
  std::printf(
      "pellora-core in a namespace, DIRECT to 192.0.2.1 across a veth link; TUN MTU 1280;\n"
      "TCP congestion control %s; median of %d runs of %.1f s, the modes taking turns\n",
      congestion_control.c_str(), kRuns, duration.count() / 1e3);
  PrintTable("throughput, Mb/s", " %10.0f", &Figures::rate, figures);
  PrintTable("core CPU (user + system) per gigabit carried, s", " %10.3f", &Figures::cpu, figures);
  core.reset();
  if (std::getenv("PELLORA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace pellora::bench

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  const auto duration = std::chrono::milliseconds(static_cast<int>(std::clamp(seconds, 0.5, 30.0) * 1000));
  return pellora::bench::Run(duration, argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "cubic");
}
