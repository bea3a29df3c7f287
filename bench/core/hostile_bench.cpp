// pellora-core-hostile-bench: pellora-core and v2ray (HTTP and SOCKS5
// inbounds, direct outbound) under 5,000 hostile clients that each send
// 60 KB of an HTTP request head that never ends and then hold the
// connection. Meanwhile a live client opens a SOCKS5 connection to a sink
// every 50 ms. Prints, per program, resident memory idle, at its peak under
// the load and 3 s after the hostile clients left, and how many live
// connections were served and how fast; the last line is the ratio
// core / v2ray.
//
//   pellora-core-hostile-bench [hostile clients, default 5000]
//
// Loopback only; the client count is fixed and every phase bounded in time.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/client_configs.h"
#include "core/load.h"
#include "core/process_memory.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/loopback_socket.h"
#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::bench {
namespace {

using testing::ChildProcess;
using testing::ConnectLoopback;
using testing::FreePort;
using testing::WaitForTcpPort;
using testing::WriteFile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kHeadBytes = 60 * 1024;
// Longer than either program's handshake limit (10 s and 4 s), so that
// both have dropped the clients by the end.
constexpr auto kHold = 15s;
constexpr auto kSendPhase = 10s;
constexpr auto kProbeEvery = 50ms;

struct Program {
  std::string name;
  uint16_t http_port = 0;
  uint16_t socks_port = 0;
  std::string config;
  std::unique_ptr<ChildProcess> process;
  int pid = -1;
};

struct Figures {
  double idle = 0, peak = 0, after = 0;  // MiB
  int hostile_connected = 0;
  int live_served = 0, live_tried = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

bool Start(Program& p, const std::string& dir, std::vector<std::string> argv) {
  p.process = ChildProcess::Start(std::move(argv), dir + "/" + p.name + ".log");
  if (!p.process || !WaitForTcpPort(p.socks_port) || !WaitForTcpPort(p.http_port)) {
    std::fprintf(stderr, "%s did not start (log in %s)\n", p.name.c_str(), dir.c_str());
    return false;
  }
  std::this_thread::sleep_for(1s);
  p.pid = FindPid(p.config);
  return p.pid > 0;
}

// Samples the resident size every 20 ms while it runs; keeps the largest.
class PeakSampler {
 public:
  explicit PeakSampler(int pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), MemoryMiB(pid, "VmRSS"));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~PeakSampler() { Stop(); }
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// A live client: one SOCKS5 CONNECT to the sink every kProbeEvery, timed.
class LiveProbe {
 public:
  LiveProbe(uint16_t socks_port, uint16_t sink_port)
      : thread_([this, socks_port, sink_port] {
          while (!stop_) {
            auto start = Clock::now();
            int fd = Socks5Connect(socks_port, sink_port);
            auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (fd >= 0) {
              close(fd);
              served_.push_back(took);
            }
            ++tried_;
            std::this_thread::sleep_for(kProbeEvery);
          }
        }) {}
  ~LiveProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops the probe and adds its counts and latencies to `f`.
  void Report(Figures& f) {
    stop_ = true;
    thread_.join();
    f.live_tried = tried_;
    f.live_served = static_cast<int>(served_.size());
    if (served_.empty()) return;
    std::sort(served_.begin(), served_.end());
    f.p50_ms = served_[served_.size() / 2];
    f.p99_ms = served_[served_.size() * 99 / 100];
    f.max_ms = served_.back();
  }

 private:
  std::atomic<bool> stop_{false};
  int tried_ = 0;
  std::vector<double> served_;
  std::thread thread_;
};

// Connects `count` clients to `port` and sends each the start of a request
// head of kHeadBytes that never ends, without blocking on any one of them.
std::vector<int> ConnectHostile(uint16_t port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectLoopback(port, 2);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  const std::string head =
      "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(kHeadBytes, 'a');
  std::vector<std::size_t> sent(fds.size(), 0);
  const auto until = Clock::now() + kSendPhase;
  bool pending = true;
  while (pending && Clock::now() < until) {
    pending = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] >= head.size()) continue;
      ssize_t n = send(fds[i], head.data() + sent[i], head.size() - sent[i], MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent[i] += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent[i] = head.size();  // dropped by the server
      pending = pending || sent[i] < head.size();
    }
    if (pending) std::this_thread::sleep_for(10ms);
  }
  return fds;
}

Figures Measure(const Program& p, Sink& sink, int hostile) {
  Figures f;
  f.idle = MemoryMiB(p.pid, "VmRSS");
  PeakSampler sampler(p.pid);
  LiveProbe probe(p.socks_port, sink.port());
  const auto start = Clock::now();
  std::vector<int> fds = ConnectHostile(p.http_port, hostile);
  f.hostile_connected = static_cast<int>(fds.size());
  std::this_thread::sleep_until(start + kHold);
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(3s);
  probe.Report(f);
  f.peak = sampler.Stop();
  f.after = MemoryMiB(p.pid, "VmRSS");
  return f;
}

void Print(const std::vector<Program>& programs, const std::vector<Figures>& f) {
  std::printf("%-13s %9s %9s %9s %9s %13s %8s %8s %8s\n", "program", "hostile", "idle", "peak", "after", "live served",
              "p50", "p99", "max");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::printf("%-13s %9d %5.1f MiB %5.1f MiB %5.1f MiB %6d of %4d %5.1f ms %5.1f ms %5.0f ms\n",
                programs[i].name.c_str(), f[i].hostile_connected, f[i].idle, f[i].peak, f[i].after, f[i].live_served,
                f[i].live_tried, f[i].p50_ms, f[i].p99_ms, f[i].max_ms);
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-13s %9s %8.2fx %8.2fx %8.2fx\n", "core/v2ray", "", ratio(f[0].idle, f[1].idle),
              ratio(f[0].peak, f[1].peak), ratio(f[0].after, f[1].after));
}

// The bench holds one descriptor per hostile client.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace
}  // namespace pellora::bench

int main(int argc, char** argv) {
  using namespace pellora::bench;
  const int hostile = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 9000) : 5000;
  RaiseDescriptorLimit();
  char dir_template[] = "/tmp/pellora-hostile-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);

  std::vector<Program> programs(2);
  programs[0].name = "pellora-core";
  programs[0].socks_port = programs[0].http_port = FreePort();
  programs[0].config = dir + "/core.json";
  WriteFile(programs[0].config, CoreConfig(programs[0].socks_port, FreePort(), nullptr));
  programs[1].name = "v2ray";
  programs[1].socks_port = FreePort();
  programs[1].http_port = FreePort();
  programs[1].config = dir + "/v2ray.json";
  WriteFile(programs[1].config, V2RayConfig(programs[1].socks_port, nullptr, "", programs[1].http_port));

  Sink sink;
  std::vector<Figures> figures;
  for (Program& p : programs) {
    std::vector<std::string> argv = p.name == "v2ray"
                                        ? std::vector<std::string>{"v2ray", "-config", p.config}
                                        : std::vector<std::string>{PELLORA_CORE_BINARY, "-d", dir, "-f", p.config};
    if (!Start(p, dir, argv)) return 1;
    std::printf("%s: %d hostile clients of %zu KB heads for %lld s ...\n", p.name.c_str(), hostile, kHeadBytes / 1024,
                static_cast<long long>(kHold.count()));
    std::fflush(stdout);
    figures.push_back(Measure(p, sink, hostile));
    p.process.reset();
  }
  std::printf("\nHTTP heads that never end, live SOCKS5 clients every %lld ms meanwhile\n",
              static_cast<long long>(kProbeEvery.count()));
  Print(programs, figures);
  std::filesystem::remove_all(dir);
  return 0;
}
