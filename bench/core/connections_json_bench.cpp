// pellora-connections-json-bench: the time to write the body of GET
// /connections for a table of 2000 live connections, as the controller does
// on its answer thread (Google Benchmark). Not a test.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {
namespace {

constexpr int kConnections = 2000;

void BM_ConnectionsJson(benchmark::State& state) {
  asio::io_context io;
  stats::ConnectionTable table;
  for (int i = 0; i < kConnections; ++i) {
    route::Metadata m;
    m.type = "Socks5";
    m.source_ip = "127.0.0.1";
    m.source_port = static_cast<uint16_t>(40000 + i);
    m.host = "host-" + std::to_string(i) + ".example.com";
    m.destination_port = 443;
    m.process = "firefox-esr";
    auto c = table.Add(io.get_executor(), m, "RuleSet", "proxy-list", {"node-" + std::to_string(i % 7), "PROXY"});
    table.CountUpload(*c, 1000 + i);
    table.CountDownload(*c, 100000 + i);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = ConnectionsJson(table);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConnectionsJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellora::proxycore::api

BENCHMARK_MAIN();
