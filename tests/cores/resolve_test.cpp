// Bootstrap resolution against the loopback test network: a DNS-over-HTTPS
// server on 127.0.0.1:9443 (TLS from a throw-away test CA) and a plain DNS
// server on 127.0.0.1:9053, as the testnet endpoints name them.

#include "cores/resolve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "cores/runtime_config.h"
#include "cores/support/dns_test_server.h"
#include "cores/support/http_test_server.h"
#include "cores/udp_resolver.h"
#include "support/test_ca.h"

namespace pellora::cores {
namespace {

using testing::DnsAnswer;
using testing::DnsAnswerWithId;
using testing::DnsDatagram;
using testing::HttpExchange;
using testing::HttpReply;

constexpr uint16_t kDohPort = 9443;
constexpr uint16_t kDnsPort = 9053;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first label of "probe.example" as a DNS query carries it.
constexpr std::string_view kProbeLabel = "\x05probe";

const char* kCnameThenA = R"({"Status":0,"Answer":[{"name":"a.example","type":5,"data":"b.example."},
    {"type":1,"data":"203.0.113.7"},{"type":1,"data":"192.168.1.1"},{"type":1,"data":"198.51.100.1"}]})";

class ResolveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new testsupport::TestnetCA(); }
  static void TearDownTestSuite() { delete ca_; }

  ResolveTest()
      : doh_(kDohPort,
             [this](const HttpExchange& e) {
               std::lock_guard lock(mu_);
               return doh_reply_(e);
             },
             {ca_->server_certificate(), ca_->server_key()}),
        dns_(kDnsPort, [this](std::string_view query) {
          std::lock_guard lock(mu_);
          udp_queries_.emplace_back(query);
          return dns_reply_(query);
        }) {}

  void Doh(std::function<HttpReply(const HttpExchange&)> reply) {
    std::lock_guard lock(mu_);
    doh_reply_ = std::move(reply);
  }
  void Udp(std::function<std::vector<DnsDatagram>(std::string_view)> reply) {
    std::lock_guard lock(mu_);
    dns_reply_ = std::move(reply);
  }
  std::vector<std::string> UdpQueries() {
    std::lock_guard lock(mu_);
    return udp_queries_;
  }
  // The plain resolver answers only "probe.example" and ignores every other
  // name.
  void SilentUdpExceptProbe() {
    Udp([](std::string_view q) {
      if (q.find(kProbeLabel) == std::string_view::npos) return std::vector<DnsDatagram>{};
      return std::vector<DnsDatagram>{{DnsAnswer(q, {"203.0.113.9"})}};
    });
  }
  // Looks up "probe.example", then takes the queries the plain resolver got
  // before it, leaving none recorded. Loopback datagrams to one socket arrive
  // in order, so once the probe is answered every query sent earlier has been
  // seen.
  std::vector<std::string> TakeQueriesBeforeProbe() {
    EXPECT_EQ(udpResolve(Context::Background(), "probe.example"), std::vector<std::string>{"203.0.113.9"});
    std::lock_guard lock(mu_);
    std::vector<std::string> earlier;
    for (const auto& query : udp_queries_) {
      if (query.find(kProbeLabel) == std::string::npos) earlier.push_back(query);
    }
    udp_queries_.clear();
    return earlier;
  }

  static testsupport::TestnetCA* ca_;
  std::mutex mu_;
  std::function<HttpReply(const HttpExchange&)> doh_reply_ = [](const HttpExchange&) {
    return HttpReply{200, R"({"Answer":[]})"};
  };
  // By default the plain resolver answers at once with no records.
  std::function<std::vector<DnsDatagram>(std::string_view)> dns_reply_ = [](std::string_view q) {
    return std::vector<DnsDatagram>{{DnsAnswer(q, {})}};
  };
  std::vector<std::string> udp_queries_;
  testing::HttpTestServer doh_;
  testing::DnsTestServer dns_;
};
testsupport::TestnetCA* ResolveTest::ca_ = nullptr;

TEST_F(ResolveTest, DohAnswerInOrderWithoutPrivateAddresses) {
  Doh([](const HttpExchange&) { return HttpReply{200, kCnameThenA}; });
  // A proxy in the environment is not used.
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  auto found = ResolveIPv4(Context::Background(), "a.example.");
  ::unsetenv("https_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(found, (std::vector<std::string>{"203.0.113.7", "198.51.100.1"}));
  auto asked = doh_.received();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/dns-query?name=a.example&type=A");
  EXPECT_EQ(asked[0].headers["accept"], "application/dns-json");
  EXPECT_TRUE(UdpQueries().empty());
}

TEST_F(ResolveTest, DohStatusIsNotExaminedAndRedirectsAreFollowed) {
  Doh([](const HttpExchange& e) {
    if (e.target.starts_with("/dns-query")) return HttpReply{302, "", {{"Location", "/moved" + e.target.substr(10)}}};
    return HttpReply{500, kCnameThenA};
  });
  EXPECT_EQ(ResolveIPv4(Context::Background(), "a.example"), (std::vector<std::string>{"203.0.113.7", "198.51.100.1"}));
  EXPECT_EQ(doh_.received().back().target, "/moved?name=a.example&type=A");
}

TEST_F(ResolveTest, EmptyDohFallsBackToUdp) {
  Udp([](std::string_view q) { return std::vector<DnsDatagram>{{DnsAnswer(q, {"10.0.0.1", "203.0.113.8"})}}; });
  EXPECT_EQ(ResolveIPv4(Context::Background(), "a.example"), std::vector<std::string>{"203.0.113.8"});
  ASSERT_EQ(UdpQueries().size(), 1u);
}

TEST_F(ResolveTest, DohAnswerOver64KiBIsRefused) {
  Udp([](std::string_view q) { return std::vector<DnsDatagram>{{DnsAnswer(q, {"203.0.113.8"})}}; });
  std::string answer = R"({"Answer":[{"type":1,"data":"203.0.113.7"}]})";
  Doh([&](const HttpExchange&) { return HttpReply{200, answer + std::string(64 * 1024 - answer.size(), ' ')}; });
  EXPECT_EQ(ResolveIPv4(Context::Background(), "a.example"), std::vector<std::string>{"203.0.113.7"});
  Doh([&](const HttpExchange&) { return HttpReply{200, answer + std::string(64 * 1024 + 1 - answer.size(), ' ')}; });
  EXPECT_EQ(ResolveIPv4(Context::Background(), "a.example"), std::vector<std::string>{"203.0.113.8"});
}

TEST_F(ResolveTest, SpoofedUdpAnswersAreIgnored) {
  Doh([](const HttpExchange&) { return HttpReply{404, "not found"}; });
  Udp([](std::string_view q) {
    uint16_t id = static_cast<uint16_t>(static_cast<uint8_t>(q[0]) << 8 | static_cast<uint8_t>(q[1]));
    std::string other_question = DnsAnswer(q, {"203.0.113.88"});
    other_question[13] = 'z';  // first byte of the first label
    return std::vector<DnsDatagram>{
        {DnsAnswer(q, {"203.0.113.66"}), /*from_other_port=*/true},
        {DnsAnswerWithId(q, {"203.0.113.77"}, static_cast<uint16_t>(id + 1))},
        {other_question},
        {std::string(q)},  // the query itself is not a response
        {DnsAnswer(q, {"203.0.113.7"})},
    };
  });
  EXPECT_EQ(ResolveIPv4(Context::Background(), "a.example"), std::vector<std::string>{"203.0.113.7"});
}

TEST_F(ResolveTest, UdpQueriesCarryRandomIdentifiers) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ResolveIPv4(Context::Background(), "a.example").empty());
  auto queries = UdpQueries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_FALSE(queries[0].substr(0, 2) == queries[1].substr(0, 2) &&
               queries[1].substr(0, 2) == queries[2].substr(0, 2));
  EXPECT_EQ(queries[0].substr(2), queries[1].substr(2));  // the rest of the layout is fixed
}

TEST_F(ResolveTest, SilentResolversAreBoundedByTheirLimits) {
  Doh([](const HttpExchange&) { return HttpReply{.never_answer = true}; });
  Udp([](std::string_view) { return std::vector<DnsDatagram>{}; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ResolveIPv4(Context::Background(), "a.example").empty());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3900));  // both resolvers were given their 2 s
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_EQ(UdpQueries().size(), 1u);
}

TEST_F(ResolveTest, SilentResolversEndWithTheContext) {
  Doh([](const HttpExchange&) { return HttpReply{.never_answer = true}; });
  Udp([](std::string_view) { return std::vector<DnsDatagram>{}; });
  auto start = Clock::now();
  EXPECT_TRUE(ResolveIPv4(Context::Background().WithTimeout(500ms), "a.example").empty());
  auto took = Clock::now() - start;
  EXPECT_GE(took, 480ms);
  EXPECT_LT(took, 1500ms);  // neither resolver waited out its own 2 s
  EXPECT_EQ(doh_.received().size(), 1u);
}

TEST_F(ResolveTest, UdpLookupEndsWhenItsContextEnds) {
  SilentUdpExceptProbe();
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout;  // the context's deadline from now
    bool cancel;                                       // cancelled once the query has arrived
    std::chrono::milliseconds min, max;
  } cases[] = {
      {"cancelled while waiting", std::nullopt, true, 0ms, 1500ms},
      {"deadline before the limit", 400ms, false, 390ms, 1500ms},
  };
  for (const auto& c : cases) {
    auto ctx = c.timeout ? Context::Background().WithTimeout(*c.timeout) : Context::Background().WithCancel();
    std::jthread canceller([&] {
      if (!c.cancel) return;
      const auto until = Clock::now() + 2s;
      while (UdpQueries().empty() && Clock::now() < until) std::this_thread::sleep_for(1ms);
      ctx.Cancel();
    });
    auto start = Clock::now();
    EXPECT_TRUE(udpResolve(ctx, "a.example").empty()) << c.name;
    auto took = Clock::now() - start;
    EXPECT_GE(took, c.min) << c.name;
    EXPECT_LT(took, c.max) << c.name;
    EXPECT_EQ(TakeQueriesBeforeProbe().size(), 1u) << c.name;
  }
}

TEST_F(ResolveTest, EndedContextSendsNoUdpQuery) {
  SilentUdpExceptProbe();
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  const Context ended[] = {cancelled, Context::Background().WithDeadline(Clock::now() - 1ms)};
  for (const auto& ctx : ended) {
    auto start = Clock::now();
    EXPECT_TRUE(udpResolve(ctx, "a.example").empty());
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_TRUE(TakeQueriesBeforeProbe().empty());
  }
}

TEST_F(ResolveTest, LiteralsAndEmptyNames) {
  struct Case {
    const char* host;
    std::vector<std::string> want;
    std::size_t doh_queries;
  } cases[] = {
      {" 203.0.113.7 ", {"203.0.113.7"}, 0},
      {"::ffff:203.0.113.7", {"203.0.113.7"}, 0},  // written dotted
      {"", {}, 0},
      {".", {}, 0},
      {"10.1.2.3", {}, 1},  // a private literal is asked as a name
  };
  for (const auto& c : cases) {
    std::size_t before = doh_.received().size();
    EXPECT_EQ(ResolveIPv4(Context::Background(), c.host), c.want) << c.host;
    EXPECT_EQ(doh_.received().size() - before, c.doh_queries) << c.host;
  }
  EXPECT_EQ(doh_.received().back().target, "/dns-query?name=10.1.2.3&type=A");
}

TEST_F(ResolveTest, TunConfigurationExcludesResolvedServers) {
  Doh([](const HttpExchange& e) {
    if (e.target.find("name=pick.example&") != std::string::npos) return HttpReply{200, kCnameThenA};
    return HttpReply{200, R"({"Answer":[]})"};
  });
  platform::Pick pick;
  pick.ID = "p";
  pick.Protocol = "trojan";
  pick.Config = R"({"type":"trojan","server":"pick.example","server_port":443})";
  RuntimeOptions o;
  o.MixedPort = 1;
  o.ControllerPort = 2;
  o.Secret = std::string(24, 's');
  o.TUN = true;
  o.Adapter = "PelloraVPN";
  auto text = RuntimeConfig(Context::Background(), pick, o);
  ASSERT_TRUE(text) << text.error().text();
  auto config = *json::Parse(*text);
  EXPECT_EQ(config["tun"]["route-exclude-address"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"127.0.0.1/32", "203.0.113.7/32", "198.51.100.1/32"}));
}

}  // namespace
}  // namespace pellora::cores
