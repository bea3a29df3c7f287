// The transport rules of the service client, against the emulator over real
// TLS: statuses, redirects, answer size limits, decoding, cancellation.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "support/test_ca.h"

namespace pellora::backend {
namespace {

using namespace std::chrono_literals;

class ClientTransportTest : public ServiceTest {
 protected:
  // One call of each answer kind, by name.
  std::string Call(const std::string& name, const Context& ctx = Context::Background()) const {
    if (name == "heartbeat") return Outcome(client().Heartbeat(ctx, "slot", device_, {1, 2}));
    if (name == "release") return Outcome(client().Release(ctx, "slot"));
    if (name == "rebind") return Outcome(client().Rebind(ctx, "alpha-key", device_));
    if (name == "check") return Outcome(client().Check(ctx, "alpha-key", device_));
    if (name == "pick") return Outcome(client().Pick(ctx, "alpha-key", device_, false));
    if (name == "countries") return Outcome(client().Countries(ctx, "alpha-key"));
    if (name == "update") return Outcome(client().WindowsUpdate(ctx, "0.1.5"));
    ADD_FAILURE() << name;
    return "";
  }
  static std::string PathOf(const std::string& name) {
    if (name == "release") return "/api/v1/disconnect";
    if (name == "update") return "/api/v1/update";
    return "/api/v1/" + name;
  }
};

TEST_F(ClientTransportTest, StatusAndBodyRules) {
  struct Case {
    const char* call;
    json::Value fault;
    const char* want;
  };
  const std::string big_pick = R"({"subscription_id":"x","slot_token":"s"})";
  const Case cases[] = {
      // 204 with an empty body: fine without an answer target, not with one.
      {"heartbeat", {{"status", 204}, {"body", ""}}, "ok"},
      {"release", {{"status", 204}, {"body", ""}}, "ok"},
      {"rebind", {{"status", 204}, {"body", ""}}, "ok"},
      {"check", {{"status", 204}, {"body", ""}}, "invalid backend response"},
      {"pick", {{"status", 204}, {"body", ""}}, "invalid backend response"},
      {"countries", {{"status", 204}, {"body", ""}}, "server_rejected"},
      // Statuses outside 2xx, and anything but 200 for GET.
      {"heartbeat", {{"status", 503}}, "backend HTTP 503"},
      {"pick", {{"status", 404}}, "backend HTTP 404"},
      {"check", {{"status", 201}, {"body", R"({"exists":true})"}}, "ok"},
      {"update", {{"status", 201}, {"body", "{}"}}, "server_rejected"},
      {"countries", {{"status", 500}}, "server_rejected"},
      // Size limits, counted in bytes before decoding (bodies padded with spaces).
      {"heartbeat", {{"body_size", 8388608}}, "ok"},
      {"heartbeat", {{"body_size", 8388609}}, "invalid response size"},
      {"pick", {{"body", big_pick}, {"body_size", 8388608}}, "ok"},
      {"pick", {{"body", big_pick}, {"body_size", 8388609}}, "invalid response size"},
      {"heartbeat", {{"status", 500}, {"body_size", 8388609}}, "backend HTTP 500"},
      {"countries", {{"body", R"({"countries":[]})"}, {"body_size", 2097152}}, "ok"},
      {"countries", {{"body", R"({"countries":[]})"}, {"body_size", 2097153}}, "invalid API response"},
      // Answers that do not fit their record.
      {"pick", {{"body", R"({"config_json":{"type":"vless"}})"}}, "invalid backend response"},
      {"pick", {{"body", R"({"servers":{}})"}}, "invalid backend response"},
      {"check", {{"body", R"({"exists":)"}}, "invalid backend response"},
      {"check", {{"body", R"([true])"}}, "invalid backend response"},
      {"heartbeat", {{"body", "not json"}}, "ok"},  // no answer target: not decoded
      {"countries", {{"body", R"({"countries":[{"code":7}]})"}}, "invalid API response"},
      {"update", {{"body", "[1]"}}, "invalid API response"},
      {"update", {{"body", ""}}, "invalid API response"},
      // A status, then the body breaks off: a read error, not a transport failure.
      {"heartbeat", {{"body", R"({"ok":true})"}, {"cut_body_at", 3}}, "invalid response size"},
      {"pick", {{"body", big_pick}, {"body_size", 8388608}, {"cut_body_at", 65536}}, "invalid response size"},
      {"countries", {{"body", R"({"countries":[]})"}, {"cut_body_at", 5}}, "invalid API response"},
      // No answer at all.
      {"heartbeat", {{"drop", true}}, "backend transport failed"},
      {"countries", {{"drop", true}}, "server_unavailable"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    json::Value fault = c.fault;
    fault["path"] = PathOf(c.call);
    Order(fault);
    EXPECT_EQ(Call(c.call), c.want) << c.call << " " << json::Write(c.fault);
  }
}

TEST_F(ClientTransportTest, RedirectIsNeverFollowed) {
  const std::string elsewhere = endpoints::ServiceBaseURL() + "/redirect-target";
  Order({{"path", "/api/v1/heartbeat"}, {"status", 302}, {"headers", {{"Location", elsewhere}}}});
  Order({{"path", "/api/v1/countries"}, {"status", 302}, {"headers", {{"Location", elsewhere}}}});
  EXPECT_EQ(Call("heartbeat"), "backend HTTP 302");
  EXPECT_EQ(Call("countries"), "server_rejected");
  EXPECT_EQ(Requests("/redirect-target").size(), 0u);
  EXPECT_EQ(Requests("/api/v1/heartbeat").size(), 1u);
}

// A caller's Context that ends while the service holds its answer back ends
// the call at once with the path's transport message.
TEST_F(ClientTransportTest, EndingContextStopsARunningCall) {
  struct Case {
    const char* call;
    bool cancel;  // else a deadline
    const char* want;
  };
  const Case cases[] = {
      {"pick", true, "backend transport failed"},
      {"pick", false, "backend transport failed"},
      {"countries", true, "server_unavailable"},
      {"update", false, "server_unavailable"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    Order({{"path", PathOf(c.call)}, {"delay_ms", 10000}});
    Context ctx = c.cancel ? Context::Background().WithCancel() : Context::Background().WithTimeout(300ms);
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([ctx] {
        std::this_thread::sleep_for(300ms);
        ctx.Cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(c.call, ctx), c.want) << c.call;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.call;
  }
}

// A refusal is known from its status: a body that then stalls is not waited
// for, while the body of a success still is.
TEST_F(ClientTransportTest, RefusalsEndAtTheStatus) {
  struct Case {
    const char* call;
    int status;
    const char* want;
  };
  const Case cases[] = {
      {"heartbeat", 503, "backend HTTP 503"},      {"release", 404, "backend HTTP 404"},
      {"countries", 500, "server_rejected"},       {"update", 201, "server_rejected"},
      {"heartbeat", 200, "invalid response size"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    Order(
        {{"path", PathOf(c.call)}, {"status", c.status}, {"body_size", 4096}, {"cut_body_at", 10}, {"stall_ms", 3000}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(c.call, Context::Background().WithTimeout(8s)), c.want) << c.call << " " << c.status;
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.status == 200) {
      EXPECT_GE(took, 2500ms) << "a wanted body is read until it ends";
    } else {
      EXPECT_LT(took, 2s) << c.call << " waited for an unwanted body";
    }
  }
}

// One Client serves many threads at once; every call gets its own answer.
TEST_F(ClientTransportTest, ConcurrentCallsShareOneClient) {
  constexpr int kThreads = 8, kRounds = 5;
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          ok += Call("check") == "ok";
          ok += Call("countries") == "ok";
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 2 * kThreads * kRounds);
  EXPECT_EQ(Requests("").size(), 2u * kThreads * kRounds);
}

TEST_F(ClientTransportTest, PostCarriesTheFixedHeadersAndGetNone) {
  ASSERT_EQ(Call("heartbeat"), "backend HTTP 404");  // unknown slot
  ASSERT_EQ(Call("countries"), "ok");
  auto post = Requests("/api/v1/heartbeat");
  auto get = Requests("/api/v1/countries");
  ASSERT_EQ(post.size(), 1u);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(post[0]["method"], "POST");
  EXPECT_EQ(testsupport::RecordedHeader(post[0], "Content-Type"), "application/json");
  EXPECT_EQ(testsupport::RecordedHeader(post[0], "User-Agent"), "PelloraWindows/0.1.0");
  EXPECT_EQ(get[0]["method"], "GET");
  EXPECT_EQ(testsupport::RecordedHeader(get[0], "Content-Type"), "");
  EXPECT_EQ(testsupport::RecordedHeader(get[0], "User-Agent"), "");
  EXPECT_EQ(get[0]["body"], "");
}

// Verification stays on: a server certificate from a CA the client does not
// trust fails like any transport failure.
TEST_F(ClientTransportTest, UntrustedCertificateIsATransportFailure) {
  const auto other_ca = net().dir() / "other";
  ASSERT_TRUE(testsupport::MakeTestnetCertificates(other_ca));
  const std::string trusted = net().ca_file();
  setenv("PELLORA_TESTNET_CA", (other_ca / "ca.pem").c_str(), 1);
  auto stranger = Client::New(endpoints::ServiceBaseURL());
  setenv("PELLORA_TESTNET_CA", trusted.c_str(), 1);
  ASSERT_TRUE(stranger);
  EXPECT_EQ(Outcome(stranger->Release(Context::Background(), "slot")), "backend transport failed");
  EXPECT_EQ(Outcome(stranger->RecommendedSites(Context::Background())), "server_unavailable");
  EXPECT_EQ(Requests("/api/v1/disconnect").size(), 0u);
}

}  // namespace
}  // namespace pellora::backend
