// pellora-core-bench: pellora-core and v2ray side by side as SOCKS5 clients
// of the same server, one path at a time: shadowsocks (ss-server,
// aes-128-gcm), VMess over TCP, VLESS over TCP, Trojan over TLS, VMess over
// WebSocket and VLESS over WebSocket over TLS (one v2ray server), then each
// client's direct outbound (the relay alone). Then pellora-core beside
// itself: Trojan over our own TLS client (Chrome's hello) against the
// OpenSSL transport, VLESS with REALITY and the vision flow against
// VLESS over OpenSSL TLS to the same test server, and VLESS over xhttp
// (our test server over TLS with HTTP/2, stream-one and packet-up, in front
// of v2ray's VLESS inbound) against VLESS over TLS to v2ray. Prints throughput with 1
// and 8 streams, upload (client -> sink) and download (source -> client),
// each the median of 3 runs with the two clients taking turns, and resident
// memory idle and with 2000 held connections (and per connection); the last
// line of each table is the ratio first / second. With the direct outbounds
// it also times SOCKS5 greetings of new clients while 2000 connections are
// held, for pellora-core also while its controller is polled for GET
// /connections, and how long those answers take.
//
//   pellora-core-bench [seconds-per-run [path]]   (default 1.5; only the
//   paths whose title contains `path`, e.g. "websocket")
//
// Loopback only; every run is bounded in time, the connection count fixed.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/client_configs.h"
#include "core/controller_poll.h"
#include "core/load.h"
#include "core/process_memory.h"
#include "core/source.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::bench {
namespace {

using testing::ChildProcess;
using testing::Combo;
using testing::FreePort;
using testing::ProxyServers;
using testing::WaitForTcpPort;
using testing::WriteFile;

constexpr int kOpenConnections = 2000;
constexpr int kGreetings = 2000;
constexpr auto kGreetingLimit = std::chrono::seconds(4);
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr int kStreamCounts[2] = {1, 8};

struct Path {
  std::string title;
  json::Value entry;  // the "proxies" entry; null: direct outbound
  // When set, the second client is pellora-core with this entry rather
  // than v2ray with `entry`.
  json::Value baseline = nullptr;
};

struct Client {
  std::string name;
  uint16_t port = 0;
  uint16_t controller = 0;  // pellora-core's
  std::string config;       // its config file: finds its process
  std::unique_ptr<ChildProcess> process;
  int pid = -1;
};

struct Figures {
  double up[2] = {0, 0};  // Mb/s with 1 and 8 streams
  double down[2] = {0, 0};
  double idle = 0, loaded = 0, peak = 0;  // MiB
  double per_connection = 0;              // KiB, (loaded - idle) / connections
};

// Starts pellora-core and v2ray for `path`; empty when one does not listen.
std::vector<Client> StartClients(const Path& path, const std::string& dir, const std::string& tag,
                                 const std::string& ca_file) {
  std::vector<Client> clients(2);
  clients[0].name = "pellora-core";
  clients[0].port = FreePort();
  clients[0].config = dir + "/core-" + tag + ".json";
  clients[0].controller = FreePort();
  WriteFile(clients[0].config, CoreConfig(clients[0].port, clients[0].controller, path.entry));
  clients[0].process =
      ChildProcess::Start({PELLORA_CORE_BINARY, "-d", dir, "-f", clients[0].config}, dir + "/core-" + tag + ".log");
  clients[1].port = FreePort();
  if (path.baseline.is_null()) {
    clients[1].name = "v2ray";
    clients[1].config = dir + "/v2ray-" + tag + ".json";
    WriteFile(clients[1].config, V2RayConfig(clients[1].port, path.entry, ca_file));
    clients[1].process = ChildProcess::Start({"v2ray", "-config", clients[1].config}, dir + "/v2ray-" + tag + ".log");
  } else {
    clients[0].name = "core (ours)";
    clients[1].name = "core openssl";
    clients[1].config = dir + "/core-baseline-" + tag + ".json";
    WriteFile(clients[1].config, CoreConfig(clients[1].port, FreePort(), path.baseline));
    clients[1].process = ChildProcess::Start({PELLORA_CORE_BINARY, "-d", dir, "-f", clients[1].config},
                                             dir + "/core-baseline-" + tag + ".log");
  }
  for (Client& c : clients) {
    if (!WaitForTcpPort(c.port)) {
      std::fprintf(stderr, "%s did not start for %s (logs in %s)\n", c.name.c_str(), path.title.c_str(), dir.c_str());
      return {};
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (Client& c : clients) c.pid = FindPid(c.config);
  return clients;
}

// `run(port, streams)` gives bytes per second; fills `out[client][stream count]` in Mb/s.
void MeasureThroughput(const std::vector<Client>& clients, const std::function<double(uint16_t, int)>& run,
                       double (*out)[2]) {
  for (int s = 0; s < 2; ++s) {
    std::vector<std::vector<double>> runs(2);
    for (int round = 0; round < 3; ++round) {
      for (int c = 0; c < 2; ++c) runs[c].push_back(run(clients[c].port, kStreamCounts[s]) * 8 / 1e6);
    }
    for (int c = 0; c < 2; ++c) out[c][s] = Median(runs[c]);
  }
}

// Opens kOpenConnections through `client` to the sink; closes them when it
// goes.
class HeldConnections {
 public:
  HeldConnections(const Client& client, Sink& sink) {
    for (int i = 0; i < kOpenConnections; ++i) {
      int fd = Socks5Connect(client.port, sink.port());
      if (fd < 0) break;
      send(fd, std::string(1024, 'c').data(), 1024, MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    if (fds_.size() != static_cast<std::size_t>(kOpenConnections)) {
      std::printf("%s: only %zu of %d connections opened\n", client.name.c_str(), fds_.size(), kOpenConnections);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ~HeldConnections() {
    for (int fd : fds_) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

void MeasureMemory(const Client& client, Sink& sink, Figures& figures) {
  HeldConnections held(client, sink);
  figures.loaded = MemoryMiB(client.pid, "VmRSS");
  figures.peak = MemoryMiB(client.pid, "VmHWM");
  if (held.size() > 0) figures.per_connection = (figures.loaded - figures.idle) * 1024 / held.size();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// The time new clients wait for their SOCKS5 greeting while kOpenConnections
// are held, and for pellora-core also while its controller is polled for
// GET /connections, as the desktop does, and how long those answers take.
void MeasureGreetings(const std::vector<Client>& clients, Sink& sink) {
  std::printf("\nSOCKS5 greetings with %d connections held (%d greetings or %lld s; ms)\n", kOpenConnections,
              kGreetings, static_cast<long long>(kGreetingLimit.count()));
  std::printf("%-13s %8s %8s %12s %12s %18s\n", "client", "p50", "p99", "p50 polled", "p99 polled",
              "/connections p50/max");
  for (const Client& c : clients) {
    HeldConnections held(c, sink);
    auto quiet = GreetingTimes(c.port, kGreetings, kGreetingLimit);
    if (c.controller == 0) {
      std::printf("%-13s %8.2f %8.2f %12s %12s %18s\n", c.name.c_str(), Percentile(quiet, 0.5), Percentile(quiet, 0.99),
                  "-", "-", "-");
      continue;
    }
    std::vector<double> polled, answers, answers_alone;
    {
      ControllerPoller poller(c.controller, kCoreSecret, kPollInterval);
      polled = GreetingTimes(c.port, kGreetings, kGreetingLimit);
      answers = poller.AnswerTimes();
    }
    {
      ControllerPoller poller(c.controller, kCoreSecret, kPollInterval);
      std::this_thread::sleep_for(kPollInterval * 20);
      answers_alone = poller.AnswerTimes();
    }
    std::printf("%-13s %8.2f %8.2f %12.2f %12.2f %8.2f / %7.2f\n", c.name.c_str(), Percentile(quiet, 0.5),
                Percentile(quiet, 0.99), Percentile(polled, 0.5), Percentile(polled, 0.99), Percentile(answers, 0.5),
                Percentile(answers, 1.0));
    std::printf("GET /connections without new clients meanwhile: p50 %.2f ms, max %.2f ms (%zu answers)\n",
                Percentile(answers_alone, 0.5), Percentile(answers_alone, 1.0), answers_alone.size());
  }
}

void PrintTable(const std::vector<Client>& clients, const Figures (&f)[2]) {
  std::printf("%-13s %10s %10s %10s %10s %9s %10s %9s %9s\n", "client", "up 1", "up 8", "down 1", "down 8", "idle RSS",
              "2000c RSS", "peak RSS", "per conn");
  auto rate = [](double mbps) {
    char text[32];
    std::snprintf(text, sizeof text, "%5.0f Mb/s", mbps);
    return std::string(text);
  };
  for (int c = 0; c < 2; ++c) {
    std::printf("%-13s %10s %10s %10s %10s %5.1f MiB %6.1f MiB %5.1f MiB %5.1f KiB\n", clients[c].name.c_str(),
                rate(f[c].up[0]).c_str(), rate(f[c].up[1]).c_str(), rate(f[c].down[0]).c_str(),
                rate(f[c].down[1]).c_str(), f[c].idle, f[c].loaded, f[c].peak, f[c].per_connection);
  }
  auto ratio = [](double a, double b) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.2fx", b > 0 ? a / b : 0.0);
    return std::string(text);
  };
  std::printf("%-13s %10s %10s %10s %10s %8s %9s %8s %8s\n", "first/second", ratio(f[0].up[0], f[1].up[0]).c_str(),
              ratio(f[0].up[1], f[1].up[1]).c_str(), ratio(f[0].down[0], f[1].down[0]).c_str(),
              ratio(f[0].down[1], f[1].down[1]).c_str(), ratio(f[0].idle, f[1].idle).c_str() + 1,
              ratio(f[0].loaded, f[1].loaded).c_str(), ratio(f[0].peak, f[1].peak).c_str() + 1,
              ratio(f[0].per_connection, f[1].per_connection).c_str() + 1);
}

// The vision server's entry as plain VLESS over the OpenSSL transport.
json::Value OpenSslVless(json::Value entry) {
  entry.erase("flow");
  entry.erase("client-fingerprint");
  return entry;
}

// Starts both clients for `path`, measures and prints them.
bool RunPath(const Path& path, const std::string& dir, const std::string& tag, const std::string& ca_file, Sink& sink,
             Source& source, std::chrono::milliseconds duration, bool greetings) {
  std::vector<Client> clients = StartClients(path, dir, tag, ca_file);
  if (clients.empty()) return false;
  Figures figures[2];
  for (int c = 0; c < 2; ++c) figures[c].idle = MemoryMiB(clients[c].pid, "VmRSS");

  std::printf("\nSOCKS5 client -> %s, loopback, %.1f s runs (median of 3)\n", path.title.c_str(),
              duration.count() / 1000.0);
  double up[2][2], down[2][2];
  MeasureThroughput(
      clients, [&](uint16_t port, int streams) { return Throughput(port, sink, streams, duration); }, up);
  MeasureThroughput(
      clients, [&](uint16_t port, int streams) { return DownloadThroughput(port, source.port(), streams, duration); },
      down);
  for (int c = 0; c < 2; ++c) {
    std::copy(up[c], up[c] + 2, figures[c].up);
    std::copy(down[c], down[c] + 2, figures[c].down);
    MeasureMemory(clients[c], sink, figures[c]);
  }
  PrintTable(clients, figures);
  if (greetings) MeasureGreetings(clients, sink);
  return true;
}

}  // namespace
}  // namespace pellora::bench

int main(int argc, char** argv) {
  using namespace pellora::bench;
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each table line as it is done
  const double seconds = argc > 1 ? std::clamp(std::atof(argv[1]), 0.5, 30.0) : 1.5;
  const auto duration = std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  const std::string only = argc > 2 ? argv[2] : "";
  char dir_template[] = "/tmp/pellora-core-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);

  bool ok = false;
  {
    ProxyServers servers;
    std::string error;
    if (!servers.Start(dir, error)) {
      std::fprintf(stderr, "the servers did not start: %s\n", error.c_str());
    } else {
      // pellora-core-testnet trusts this CA besides the system store.
      const std::string ca_file = servers.certificate().ca_file;
      setenv("PELLORA_TESTNET_CA", ca_file.c_str(), 1);
      const std::vector<Path> paths = {
          {"ss-server (shadowsocks aes-128-gcm) -> sink", servers.Entry({"ss", "aes-128-gcm"}, "node")},
          {"v2ray (vmess, tcp) -> sink", servers.Entry({"vmess", "tcp"}, "node")},
          {"v2ray (vless, tcp) -> sink", servers.Entry({"vless", "tcp"}, "node")},
          {"v2ray (trojan, tls) -> sink", servers.Entry({"trojan", "tls"}, "node")},
          {"v2ray (vmess, websocket) -> sink", servers.Entry({"vmess", "ws"}, "node")},
          {"v2ray (vless, websocket over tls) -> sink", servers.Entry({"vless", "wss"}, "node")},
          {"direct outbound -> sink", nullptr},
          {"v2ray (trojan, tls; chrome hello) -> sink", servers.Entry({"trojan", "chrome-tls"}, "node"),
           servers.Entry({"trojan", "tls"}, "node")},
          {"test server (vless, REALITY + vision) -> sink", servers.Entry({"vless", "reality-vision"}, "node"),
           OpenSslVless(servers.Entry({"vless", "tls-vision"}, "node"))},
          {"xhttp test server (vless, xhttp stream-one over tls) -> sink",
           servers.Entry({"vless", "xhttps-stream-one"}, "node"), servers.Entry({"vless", "tls"}, "node")},
          {"xhttp test server (vless, xhttp packet-up over tls) -> sink",
           servers.Entry({"vless", "xhttps-packet-up"}, "node"), servers.Entry({"vless", "tls"}, "node")},
      };
      Sink sink;
      Source source;
      ok = true;
      for (std::size_t i = 0; i < paths.size() && ok; ++i) {
        if (paths[i].title.find(only) == std::string::npos) continue;
        ok = RunPath(paths[i], dir, std::to_string(i), ca_file, sink, source, duration, paths[i].entry.is_null());
      }
    }
  }
  if (ok && std::getenv("PELLORA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
