// pellora-core-bench: pellora-core and v2ray side by side, pushing data
// from SOCKS5 clients to a local sink, first as the client of one
// shadowsocks server (ss-server, aes-128-gcm), then with their direct
// outbounds (the relay alone). Prints throughput with 1 and 8 streams
// (median of 3 runs each, the two clients taking turns) and resident memory
// idle and with 200 open connections.
//
//   pellora-core-bench [seconds-per-run]
//
// Loopback only; every run is bounded in time, the connection count fixed.

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "core/load.h"
#include "proxycore/outbound/support/child_process.h"

namespace pellora::bench {
namespace {

using testing::ChildProcess;
using testing::FreePort;
using testing::WaitForTcpPort;
using testing::WriteFile;

constexpr const char* kPassword = "bench-password";
constexpr const char* kCipher = "aes-128-gcm";
constexpr int kOpenConnections = 200;

struct Client {
  std::string name;
  uint16_t port = 0;
  std::string config;  // its config file: finds its process
  std::unique_ptr<ChildProcess> process;
};

// The pid of the process whose command line names `config`.
int FindPid(const std::string& config) {
  DIR* proc = opendir("/proc");
  int found = -1;
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(config) != std::string::npos && cmdline.find("sh\0-c") == std::string::npos) {
      found = std::stoi(pid);
      break;
    }
  }
  if (proc) closedir(proc);
  return found;
}

// VmRSS or VmHWM of `pid` in MiB.
double MemoryMiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// `server`: the ss-server port, or 0 for DIRECT.
std::string CoreConfig(uint16_t mixed, uint16_t controller, uint16_t server) {
  json::Value c = json::Value::object();
  c["allow-lan"] = false;
  c["bind-address"] = "127.0.0.1";
  c["external-controller"] = "127.0.0.1:" + std::to_string(controller);
  c["find-process-mode"] = "off";
  c["ipv6"] = false;
  c["log-level"] = "warning";
  c["mixed-port"] = mixed;
  c["mode"] = "rule";
  c["proxies"] = json::Value::array();
  if (server != 0) {
    c["proxies"].push_back({{"name", "node"},
                            {"type", "ss"},
                            {"server", "127.0.0.1"},
                            {"port", server},
                            {"cipher", kCipher},
                            {"password", kPassword},
                            {"udp", true}});
  }
  c["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {server != 0 ? "node" : "DIRECT"}}}};
  c["rules"] = {"MATCH,PROXY"};
  c["secret"] = "0123456789abcdef0123456789abcdef";
  c["tun"] = {{"enable", false}};
  return json::Write(c);
}

// `server`: the ss-server port, or 0 for v2ray's direct ("freedom") outbound.
std::string V2RayConfig(uint16_t socks, uint16_t server) {
  json::Value outbound = {{"protocol", "freedom"}};
  if (server != 0) {
    outbound = {
        {"protocol", "shadowsocks"},
        {"settings",
         {{"servers", {{{"address", "127.0.0.1"}, {"port", server}, {"method", kCipher}, {"password", kPassword}}}}}}};
  }
  json::Value c = {{"log", {{"loglevel", "warning"}}},
                   {"inbounds",
                    {{{"listen", "127.0.0.1"},
                      {"port", socks},
                      {"protocol", "socks"},
                      {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
                   {"outbounds", {outbound}}};
  return json::Write(c);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Starts both clients for one path, measures and prints them.
bool RunScenario(const std::string& title, const std::string& dir, Sink& sink, uint16_t server, int seconds) {
  std::vector<Client> clients(2);
  clients[0].name = "pellora-core";
  clients[0].port = FreePort();
  clients[0].config = dir + "/core-config-" + std::to_string(server) + ".json";
  WriteFile(clients[0].config, CoreConfig(clients[0].port, FreePort(), server));
  clients[0].process =
      ChildProcess::Start({PELLORA_CORE_BINARY, "-d", dir, "-f", clients[0].config}, dir + "/core.log");
  clients[1].name = "v2ray";
  clients[1].port = FreePort();
  clients[1].config = dir + "/v2ray-config-" + std::to_string(server) + ".json";
  WriteFile(clients[1].config, V2RayConfig(clients[1].port, server));
  clients[1].process = ChildProcess::Start({"v2ray", "-config", clients[1].config}, dir + "/v2ray.log");
  for (Client& c : clients) {
    if (!WaitForTcpPort(c.port)) return std::fprintf(stderr, "%s did not start\n", c.name.c_str()), false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<int> pids;
  std::vector<double> idle;
  for (Client& c : clients) {
    pids.push_back(FindPid(c.config));
    idle.push_back(MemoryMiB(pids.back(), "VmRSS"));
  }

  std::printf("\nSOCKS5 -> %s -> sink, loopback, %d s runs (median of 3)\n", title.c_str(), seconds);
  std::vector<std::vector<double>> mbps(2, std::vector<double>(2));
  const int stream_counts[2] = {1, 8};
  for (int s = 0; s < 2; ++s) {
    std::vector<std::vector<double>> runs(2);
    for (int run = 0; run < 3; ++run) {
      for (int c = 0; c < 2; ++c) {
        double bytes = Throughput(clients[c].port, sink, stream_counts[s], std::chrono::seconds(seconds));
        runs[c].push_back(bytes * 8 / 1e6);
      }
    }
    for (int c = 0; c < 2; ++c) mbps[c][s] = Median(runs[c]);
  }

  std::vector<double> loaded(2), peak(2);
  for (int c = 0; c < 2; ++c) {
    std::vector<int> fds;
    for (int i = 0; i < kOpenConnections; ++i) {
      int fd = Socks5Connect(clients[c].port, sink.port());
      if (fd < 0) break;
      send(fd, std::string(1024, 'c').data(), 1024, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    loaded[c] = MemoryMiB(pids[c], "VmRSS");
    peak[c] = MemoryMiB(pids[c], "VmHWM");
    if (fds.size() != static_cast<std::size_t>(kOpenConnections)) {
      std::printf("%s: only %zu of %d connections opened\n", clients[c].name.c_str(), fds.size(), kOpenConnections);
    }
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  std::printf("%-14s %12s %12s %10s %14s %12s\n", "client", "1 stream", "8 streams", "idle RSS", "200 conns RSS",
              "peak RSS");
  for (int c = 0; c < 2; ++c) {
    std::printf("%-14s %7.0f Mb/s %7.0f Mb/s %6.1f MiB %10.1f MiB %8.1f MiB\n", clients[c].name.c_str(), mbps[c][0],
                mbps[c][1], idle[c], loaded[c], peak[c]);
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-14s %11.2fx %11.2fx %9.2fx %13.2fx %11.2fx\n", "core/v2ray", ratio(mbps[0][0], mbps[1][0]),
              ratio(mbps[0][1], mbps[1][1]), ratio(idle[0], idle[1]), ratio(loaded[0], loaded[1]),
              ratio(peak[0], peak[1]));
  return true;
}

}  // namespace
}  // namespace pellora::bench

int main(int argc, char** argv) {
  using namespace pellora::bench;
  const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 30) : 3;
  char dir_template[] = "/tmp/pellora-core-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);

  Sink sink;
  const uint16_t server_port = FreePort();
  auto server = ChildProcess::Start(
      {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(server_port), "-k", kPassword, "-m", kCipher},
      dir + "/ss-server.log");
  bool ok =
      WaitForTcpPort(server_port) &&
      RunScenario(std::string("client -> ss-server (shadowsocks ") + kCipher + ")", dir, sink, server_port, seconds) &&
      RunScenario("client (direct outbound)", dir, sink, 0, seconds);
  server.reset();
  if (std::getenv("PELLORA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
