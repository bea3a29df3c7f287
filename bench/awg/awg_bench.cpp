// pellora-awg-bench: the AmneziaWG worker's throughput beside wireguard-go's
// client on a kernel TUN device, through the same wireguard-go server.
// Two network namespaces joined by a veth pair: A holds the server, a sink
// and a source on its tunnel address 10.77.0.1; B holds the client, first
// wireguard-go (10.77.0.2 on a TUN device, plain sockets), then pellora-awg
// (its SOCKS5 bridge). Prints upload (B -> sink) and download (source -> B)
// with 1 and 4 streams, each the median of 3 runs, the ratio
// pellora-awg / wireguard-go, and the single-core ChaCha20-Poly1305 ceiling
// for packets of the tunnel's MTU (what one thread can seal).
//
//   pellora-awg-bench [seconds-per-run]   (default 2; needs root)
//
// Only the benchmark's own namespaces carry traffic; every run is bounded in
// time and the stream count fixed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "awg/aead.h"
#include "base/token.h"
#include "core/load.h"
#include "core/source.h"
#include "e2e/worker_process.h"
#include "support/namespace_lab.h"
#include "support/wireguard_keys.h"

namespace pellora::bench {
namespace {

using namespace std::chrono_literals;
using testing::EnterNamespace;
using testing::ListenIn;
using testing::NamespaceLab;

constexpr std::array<uint8_t, 4> kServer = {10, 77, 0, 1};
constexpr uint16_t kSinkPort = 5001, kSourcePort = 5002, kBridgePort = 1080;
constexpr int kStreamCounts[2] = {1, 4};
constexpr int kRuns = 3;
constexpr std::size_t kPacket = 1420;

struct Figures {
  double up[2] = {0, 0};  // Mb/s with 1 and 4 streams
  double down[2] = {0, 0};
};

// How a client reaches a port of 10.77.0.1.
using ConnectTo = std::function<Connect(uint16_t port)>;

// Upload and download through `connect_to`, run on a thread inside B so
// that its sockets are B's.
Figures Measure(const std::string& ns_b, const ConnectTo& connect_to, Sink& sink, std::chrono::milliseconds duration) {
  Figures figures;
  std::thread([&] {
    EnterNamespace inside(ns_b);
    if (!inside.entered()) return;
    for (int i = 0; i < 2; ++i) {
      std::vector<double> up, down;
      for (int run = 0; run < kRuns; ++run) {
        up.push_back(Throughput(connect_to(kSinkPort), sink, kStreamCounts[i], duration) * 8 / 1e6);
        down.push_back(DownloadThroughput(connect_to(kSourcePort), kStreamCounts[i], duration) * 8 / 1e6);
      }
      figures.up[i] = Median(up);
      figures.down[i] = Median(down);
    }
  }).join();
  return figures;
}

std::optional<Figures> MeasureWireguardGo(NamespaceLab& lab, const testing::WireguardKeys& client,
                                          const testing::WireguardKeys& server, Sink& sink,
                                          std::chrono::milliseconds duration) {
  if (!lab.StartWireguardGoClient(client.private_key, server.public_key)) return std::nullopt;
  const auto figures = Measure(
      lab.ns_b(), [](uint16_t port) -> Connect { return [port] { return TcpConnect(kServer, port); }; }, sink,
      duration);
  lab.StopWireguardGoClient();
  return figures;
}

std::optional<Figures> MeasureWorker(NamespaceLab& lab, const testing::WireguardKeys& client,
                                     const testing::WireguardKeys& server, Sink& sink,
                                     std::chrono::milliseconds duration) {
  const std::string password = Token();
  testing::WorkerProcess worker({"ip", "netns", "exec", lab.ns_b(), PELLORA_AWG_WORKER},
                                std::filesystem::temp_directory_path().string());
  if (!worker.Write(testing::LabRecordLine(client.private_key, server.public_key, "", password, kBridgePort)) ||
      worker.ReadLine(10s) != R"({"ready":true})") {
    std::fprintf(stderr, "pellora-awg did not start: %s\n", worker.Errors().c_str());
    return std::nullopt;
  }
  const auto figures = Measure(
      lab.ns_b(),
      [&](uint16_t port) -> Connect {
        return [&, port] {
          return Socks5Connect(
              {.proxy_port = kBridgePort, .address = kServer, .port = port, .user = "pellora", .password = password});
        };
      },
      sink, duration);
  worker.CloseInput();
  worker.Wait(10s);
  return figures;
}

// Gb/s of one thread sealing kPacket-byte packets for `duration`.
double SealCeiling(std::chrono::milliseconds duration) {
  const awg::Key key{};
  std::vector<uint8_t> packet(kPacket + awg::kTagSize);
  uint64_t counter = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    for (int i = 0; i < 256; ++i) awg::Seal(key, counter++, {packet.data(), kPacket}, {}, packet);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(counter * kPacket) * 8 / seconds / 1e9;
}

void PrintRow(const char* name, const Figures& f) {
  std::printf("%-14s %10.0f %10.0f %10.0f %10.0f\n", name, f.up[0], f.up[1], f.down[0], f.down[1]);
}

int Run(std::chrono::milliseconds duration) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "pellora-awg-bench needs root for network namespaces and TUN devices\n");
    return 2;
  }
  std::printf("single-core ChaCha20-Poly1305 seal, %zu-byte packets: %.2f Gb/s\n", kPacket, SealCeiling(1s));
  NamespaceLab lab;
  const auto server = testing::NewWireguardKeys();
  const auto client = testing::NewWireguardKeys();
  if (!lab.MakeNetwork() || !lab.StartWireguardGo(server.private_key, client.public_key, "10.77.0.2/32")) {
    std::fprintf(stderr, "the namespaces or the wireguard-go server did not come up\n");
    return 1;
  }
  const int sink_fd = ListenIn(lab.ns_a(), testing::kPeerTunnel, kSinkPort);
  const int source_fd = ListenIn(lab.ns_a(), testing::kPeerTunnel, kSourcePort);
  if (sink_fd < 0 || source_fd < 0) return 1;
  Sink sink(sink_fd, kSinkPort);
  Source source(source_fd, kSourcePort);

  const auto wireguard_go = MeasureWireguardGo(lab, client, server, sink, duration);
  const auto worker = MeasureWorker(lab, client, server, sink, duration);
  if (!wireguard_go || !worker) return 1;
  std::printf("\nthrough a wireguard-go server, Mb/s (median of %d runs of %.1f s)\n", kRuns, duration.count() / 1e3);
  std::printf("%-14s %10s %10s %10s %10s\n", "client", "up 1", "up 4", "down 1", "down 4");
  PrintRow("wireguard-go", *wireguard_go);
  PrintRow("pellora-awg", *worker);
  std::printf("%-14s %10.2f %10.2f %10.2f %10.2f\n", "ratio", worker->up[0] / wireguard_go->up[0],
              worker->up[1] / wireguard_go->up[1], worker->down[0] / wireguard_go->down[0],
              worker->down[1] / wireguard_go->down[1]);
  return 0;
}

}  // namespace
}  // namespace pellora::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  return pellora::bench::Run(std::chrono::milliseconds(static_cast<int>(std::clamp(seconds, 0.5, 30.0) * 1000)));
}
