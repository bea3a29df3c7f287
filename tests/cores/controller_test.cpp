/*
 * Runs a Controller against an HTTP server inside the test process. The server checks the bearer
 * secret first, then returns the one reply that the fixture holds behind a mutex. A test sets that
 * reply with Answer, calls the controller, and checks the parsed value or the error text; Last
 * gives the request as the server received it. A reply stays in force until the next Answer, so it
 * has to be set before the call that depends on it.
 */
#include "cores/controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "cores/support/http_test_server.h"

namespace pellora::cores {
namespace {

using testing::HttpExchange;
using testing::HttpReply;
using testing::HttpTestServer;

// 24 bytes is the shortest secret that NewController accepts, so dropping one byte gives the
// refused case.
const std::string kSecret = "0123456789abcdef01234567";  // 24 bytes

// A stand-in for the core's controller: refuses requests without the bearer
// secret, otherwise answers with whatever the test set.
class ControllerTest : public ::testing::Test {
 protected:
  // Member order carries this constructor. The handler uses mu_ and reply_, so they are declared
  // before server_ and outlive it, and controller_ comes after server_ because it needs the port
  // that the server got when it asked for port 0.
  ControllerTest()
      : server_(0,
                [this](const HttpExchange& e) {
                  if (e.headers.count("authorization") == 0 || e.headers.at("authorization") != "Bearer " + kSecret) {
                    return HttpReply{401, R"({"message":"Unauthorized"})"};
                  }
                  std::lock_guard lock(mu_);
                  return reply_;
                }),
        controller_(*NewController(server_.port(), kSecret)) {}

  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    reply_ = HttpReply{status, std::move(body)};
  }
  void NeverAnswer() {
    std::lock_guard lock(mu_);
    reply_.never_answer = true;
  }
  // Needs at least one received request, since back() on an empty list is undefined.
  HttpExchange Last() { return server_.received().back(); }

  Context ctx_ = Context::Background();
  std::mutex mu_;
  HttpReply reply_;
  HttpTestServer server_;
  Controller controller_;
};

// A JSON object padded with blanks to exactly `size` bytes.
std::string PaddedConnections(std::size_t size) {
  // The fixed text is 52 bytes and size must not be below that, or the unsigned subtraction wraps
  // round. Blanks after a JSON value are legal, so only the length can make a reader refuse the
  // result.
  std::string body = R"({"uploadTotal":5,"downloadTotal":6,"connections":[]})";
  return body + std::string(size - body.size(), ' ');
}

TEST(NewController, RefusesPortZeroAndShortSecrets) {
  EXPECT_FALSE(NewController(0, kSecret));
  EXPECT_FALSE(NewController(9090, kSecret.substr(1)));
  EXPECT_TRUE(NewController(9090, kSecret));
}

TEST_F(ControllerTest, SelectAndClose) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {204, true}, {400, false}, {404, false}};
  for (const auto& c : cases) {
    Answer(c.status, "ignored");
    auto selected = controller_.Select(ctx_, "a<b");
    EXPECT_EQ(selected.has_value(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(selected.error().text(), "node rejected");
    }
    // Taken before CloseConnection runs, because that call adds its own request and Last would
    // then return the DELETE.
    auto exchange = Last();
    EXPECT_EQ(exchange.method, "PUT");
    EXPECT_EQ(exchange.target, "/proxies/PROXY");
    EXPECT_EQ(exchange.body, R"({"name":"a\u003cb"})");
    EXPECT_EQ(exchange.headers["content-type"], "application/json");

    auto closed = controller_.CloseConnection(ctx_, "id/1");
    EXPECT_EQ(closed.has_value(), c.ok) << c.status;
    EXPECT_EQ(Last().method, "DELETE");
    EXPECT_EQ(Last().target, "/connections/id%2F1");
  }
  // An id must have 1 to 64 bytes, and a bad one is refused before a request is made; the
  // unchanged count proves it.
  std::size_t sent = server_.received().size();
  auto too_long = controller_.CloseConnection(ctx_, std::string(65, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "invalid connection id");
  EXPECT_EQ(controller_.CloseConnection(ctx_, "").error().text(), "invalid connection id");
  EXPECT_EQ(server_.received().size(), sent);  // nothing was sent
  Answer(204, "");
  EXPECT_TRUE(controller_.CloseConnection(ctx_, std::string(64, 'a')));
}

TEST_F(ControllerTest, Delay) {
  // error is read only when want is empty. The text {"delay":7} is 11 bytes, so 4096 - 11 blanks
  // bring the answer to exactly 4,096 bytes, the largest accepted; one blank more turns the same
  // valid JSON into a timeout. The 503 case fails although its body holds a good delay.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<int> want;
    const char* error;
  } cases[] = {
      {"delay", 200, R"({"delay":123})", 123, nullptr},
      {"zero delay", 200, R"({"delay":0})", std::nullopt, "node timeout"},
      {"fractional delay", 200, R"({"delay":12.5})", std::nullopt, "node timeout"},
      {"not JSON", 200, "timeout", std::nullopt, "node timeout"},
      {"4,096 bytes", 200, R"({"delay":7})" + std::string(4096 - 11, ' '), 7, nullptr},
      {"4,097 bytes", 200, R"({"delay":7})" + std::string(4097 - 11, ' '), std::nullopt, "node timeout"},
      {"unavailable", 503, R"({"delay":7})", std::nullopt, "node unavailable"},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    auto got = controller_.Delay(ctx_, "a b/c:d");
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  // The colon stays plain in the path but becomes %3A in the url parameter, since the two parts
  // are escaped by different rules.
  EXPECT_EQ(Last().target, "/proxies/a%20b%2Fc:d/delay?timeout=2500&url=https%3A%2F%2F127.0.0.1%3A8443%2Fgenerate_204");
  Answer(200, R"({"delay":1})");
  ASSERT_TRUE(controller_.Delay(ctx_, ".."));
  EXPECT_TRUE(Last().target.starts_with("/proxies/%2E%2E/delay?"));  // no walk out of /proxies/
}

// PROXY is the group whose now field marks the selected node, so b comes out as selected. PROXY,
// DIRECT and REJECT are left out of the result, and k, whose name is empty, takes its key as its
// name.
TEST_F(ControllerTest, Proxies) {
  Answer(200, R"({"proxies":{"PROXY":{"name":"PROXY","type":"Selector","now":"b","all":["a","b"]},
      "DIRECT":{"name":"DIRECT","type":"Direct"},"REJECT":{"type":"Reject"},
      "a":{"name":"a","type":"Trojan"},"b":{"name":"b","type":"Vless"},"k":{"name":"","type":"Ss"}}})");
  auto got = controller_.Proxies(ctx_);
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> seen;
  for (const auto& p : *got) seen.push_back(p.Name + "/" + p.Type + "/" + (p.Selected ? "1" : "0"));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/Trojan/0", "b/Vless/1", "k/Ss/0"}));
  EXPECT_EQ(Last().target, "/proxies");

  Answer(200, R"({"PROXIES":{}})");  // names match in any letter case
  ASSERT_TRUE(controller_.Proxies(ctx_));
  EXPECT_TRUE(controller_.Proxies(ctx_)->empty());
  // An empty proxies object is a valid answer, but a missing or null one, a wrong type inside an
  // entry, or an array at the top fails the whole call.
  for (const char* bad : {R"({"other":1})", R"({"proxies":null})", R"({"proxies":{"a":{"all":"x"}}})", "[]"}) {
    Answer(200, bad);
    auto failed = controller_.Proxies(ctx_);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().text(), "invalid proxies response") << bad;
  }
}

TEST_F(ControllerTest, ConnectionsAndTraffic) {
  Answer(200, R"({"uploadTotal":10,"downloadTotal":20,"connections":[
      {"id":"c1","host":"","rule":"Match","chains":["x","y"],"upload":1,"download":2},
      {"id":"c2","host":"h","chains":[]}]})");
  auto got = controller_.Connections(ctx_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->UploadTotal, 10u);
  EXPECT_EQ(got->DownloadTotal, 20u);
  ASSERT_EQ(got->Connections.size(), 2u);
  // c1 has an empty host, so the last element of its chains, y, is used; c2 keeps h.
  EXPECT_EQ(got->Connections[0].Host, "y");
  EXPECT_EQ(got->Connections[0].Download, 2u);
  EXPECT_EQ(got->Connections[1].Host, "h");
  json::Value written = got->Connections[0];
  EXPECT_EQ(json::Write(written),
            R"({"id":"c1","host":"y","rule":"Match","chains":["x","y"],"upload":1,"download":2})");
  auto traffic = controller_.Traffic(ctx_);
  ASSERT_TRUE(traffic);
  EXPECT_EQ(traffic->Upload, 10u);
  EXPECT_EQ(traffic->Download, 20u);

  Answer(200, R"({"uploadTotal":-1})");
  EXPECT_EQ(controller_.Connections(ctx_).error().text(), "invalid connections response");
  EXPECT_EQ(controller_.Traffic(ctx_).error().text(), "invalid traffic response");
}

// The limit is 4 MiB, or 4,194,304 bytes, inclusive. Unlike Delay, these calls report an oversized
// answer with a text of its own.
TEST_F(ControllerTest, AnswerSizeWindow) {
  Answer(200, PaddedConnections(4 * 1024 * 1024));
  EXPECT_TRUE(controller_.Connections(ctx_));
  EXPECT_TRUE(controller_.Traffic(ctx_));
  Answer(200, PaddedConnections(4 * 1024 * 1024 + 1));
  EXPECT_EQ(controller_.Connections(ctx_).error().text(), "controller response too large");
  EXPECT_EQ(controller_.Traffic(ctx_).error().text(), "controller response too large");
}

TEST_F(ControllerTest, Rules) {
  // Each rule is joined as type,payload,proxy. The entry with an empty type is dropped, while an
  // empty payload is kept and shows as two commas in a row.
  Answer(200, R"({"rules":[{"type":"DOMAIN","payload":"a.com","proxy":"DIRECT"},{"type":"","payload":"","proxy":"x"},
      {"type":"Match","payload":"","proxy":"PROXY"}]})");
  auto got = controller_.Rules(ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"DOMAIN,a.com,DIRECT", "Match,,PROXY"}));
  Answer(200, R"({"rules":[]})");
  EXPECT_TRUE(controller_.Rules(ctx_)->empty());
  Answer(200, R"({"rules":null})");
  EXPECT_EQ(controller_.Rules(ctx_).error().text(), "invalid rules response");
}

TEST_F(ControllerTest, WrongSecretIsRejected) {
  // A good body is set so that only the secret can cause the failures. Select and Delay report the
  // refusal in their own words, the three reads in a shared one.
  Answer(200, R"({"uploadTotal":1,"downloadTotal":2})");
  auto wrong = NewController(server_.port(), std::string(24, 'x'));
  EXPECT_EQ(wrong->Traffic(ctx_).error().text(), "local controller rejected request");
  EXPECT_EQ(wrong->Proxies(ctx_).error().text(), "local controller rejected request");
  EXPECT_EQ(wrong->Rules(ctx_).error().text(), "local controller rejected request");
  EXPECT_EQ(wrong->Select(ctx_, "a").error().text(), "node rejected");
  EXPECT_EQ(wrong->Delay(ctx_, "a").error().text(), "node unavailable");
}

TEST_F(ControllerTest, IgnoresProxyEnvironment) {
  Answer(200, R"({"uploadTotal":1,"downloadTotal":2})");
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  // A client that honoured these variables would go through port 1 instead of reaching server_
  // directly. They apply to the whole process, so they are cleared before the result is checked.
  auto traffic = controller_.Traffic(ctx_);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_TRUE(traffic);
}

TEST_F(ControllerTest, SilentControllerIsBoundedByTheContextAndTheLimit) {
  NeverAnswer();
  auto start = std::chrono::steady_clock::now();
  // The 2 second bound lies below the controller's own limit of about 3 seconds, so passing shows
  // that the context ended the wait. The Select call below uses ctx_, which has no deadline, and
  // so runs into that own limit.
  auto short_ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  EXPECT_EQ(controller_.Traffic(short_ctx).error().text(), "local controller unreachable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(controller_.Select(ctx_, "a").error().text(), "node selection failed");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Controller, UnreachableController) {
  // A port with no listener: bind one, learn its number, close it.
  uint16_t port;
  {
    // The inner block destroys the server, which frees the port before the controller uses it.
    HttpTestServer probe(0, [](const HttpExchange&) { return HttpReply{}; });
    port = probe.port();
  }
  auto controller = *NewController(port, kSecret);
  auto ctx = Context::Background();
  EXPECT_EQ(controller.Traffic(ctx).error().text(), "local controller unreachable");
  EXPECT_EQ(controller.Connections(ctx).error().text(), "local controller unreachable");
  EXPECT_EQ(controller.Proxies(ctx).error().text(), "local controller unreachable");
  EXPECT_EQ(controller.Rules(ctx).error().text(), "local controller unreachable");
  EXPECT_EQ(controller.Select(ctx, "a").error().text(), "node selection failed");
  EXPECT_EQ(controller.CloseConnection(ctx, "a").error().text(), "node selection failed");
  EXPECT_EQ(controller.Delay(ctx, "a").error().text(), "node probe failed");
}

}  // namespace
}  // namespace pellora::cores
