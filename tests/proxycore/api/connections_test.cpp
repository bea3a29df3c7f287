// The body of GET /connections, written straight into text: every field,
// in the order and with the escaping the JSON rules give.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionsJsonTest, EveryFieldSortedAndEscaped) {
  struct Case {
    const char* name;
    route::Metadata metadata;
    std::string host_json;  // the "host" both lists show
    std::string ip_json;
  } cases[] = {
      {"named",
       {.type = "Socks5",
        .source_ip = "127.0.0.1",
        .source_port = 40000,
        .host = "a<b>&\"c\".example",
        .destination_port = 443,
        .process = "curl\xE2\x80\xA8\xFF"},
       R"("a\u003cb\u003e\u0026\"c\".example")",
       R"("")"},
      {"address only",
       {.network = "udp", .type = "HTTP", .source_ip = "::1", .destination_ip = "10.0.0.1"},
       R"("10.0.0.1")",
       R"("10.0.0.1")"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    stats::ConnectionTable table;
    auto connection = table.Add(io.get_executor(), c.metadata, "RuleSet", "ads\\list", {"node", "PROXY"});
    connection->start = std::chrono::sys_days{std::chrono::year(2026) / 1 / 2} + 3h + 4min + 5s + 678ms;
    table.CountUpload(*connection, 10);
    table.CountDownload(*connection, 20);
    const route::Metadata& m = c.metadata;
    const std::string process = c.metadata.process.empty() ? "" : "curl\\u2028\xEF\xBF\xBD";
    const std::string want =
        R"({"connections":[{"chains":["node","PROXY"],"download":20,"host":)" + c.host_json + R"(,"id":")" +
        connection->id + R"(","metadata":{"destinationIP":)" + c.ip_json + R"(,"destinationPort":")" +
        std::to_string(m.destination_port) + R"(","dnsMode":"normal","host":)" +
        (m.host.empty() ? R"("")" : c.host_json) + R"(,"network":")" + m.network + R"(","process":")" + process +
        R"(","processPath":"","sourceIP":")" + m.source_ip + R"(","sourcePort":")" + std::to_string(m.source_port) +
        R"(","specialProxy":"","type":")" + m.type +
        R"("},"rule":"RuleSet","rulePayload":"ads\\list","start":"2026-01-02T03:04:05.678Z","upload":10}],)"
        R"("downloadTotal":20,"uploadTotal":10})";
    EXPECT_EQ(ConnectionsJson(table), want) << c.name;
    table.Remove(connection->id);
    EXPECT_EQ(ConnectionsJson(table), R"({"connections":[],"downloadTotal":20,"uploadTotal":10})") << c.name;
  }
}

}  // namespace
}  // namespace pellora::proxycore::api
