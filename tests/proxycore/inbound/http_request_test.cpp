#include "proxycore/inbound/http_request.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::inbound::http {
namespace {

TEST(HttpRequestTest, FindsTheEndOfTheHead) {
  EXPECT_EQ(HeadSize("GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\nbody"), 35u);
  EXPECT_EQ(HeadSize("GET http://a/ HTTP/1.1\r\nHost: a\r\n"), 0u);
}

TEST(HttpRequestTest, ReadsConnect) {
  auto r = ParseProxyRequest("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->connect);
  EXPECT_EQ(r->target.host, "example.com");
  EXPECT_EQ(r->target.port, 443);
  auto v6 = ParseProxyRequest("CONNECT [::1]:8443 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->target.host, "::1");
}

TEST(HttpRequestTest, RewritesAbsoluteUriRequestsToOriginForm) {
  auto r = ParseProxyRequest(
      "POST http://example.com:8080/path?q=1 HTTP/1.1\r\nHost: example.com:8080\r\nProxy-Connection: keep-alive\r\n"
      "Proxy-Authorization: Basic eDp5\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->connect);
  EXPECT_EQ(r->target.host, "example.com");
  EXPECT_EQ(r->target.port, 8080);
  EXPECT_EQ(r->upstream_head, "POST /path?q=1 HTTP/1.1\r\nHost: example.com:8080\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(ParseProxyRequest("GET http://example.com HTTP/1.0\r\n\r\n")->upstream_head, "GET / HTTP/1.0\r\n\r\n");
}

TEST(HttpRequestTest, DropsHopByHopFieldsAndThoseConnectionNames) {
  auto r = ParseProxyRequest(
      "GET http://a/ HTTP/1.1\r\nconnection: X-One , x-two\r\nX-One: 1\r\nX-Two: 2\r\nX-Three: 3\r\n"
      "Keep-Alive: 5\r\nTE: trailers\r\nTrailer: X-Sum\r\nUpgrade: h2c\r\nTransfer-Encoding: chunked\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->upstream_head, "GET / HTTP/1.1\r\nX-Three: 3\r\nTransfer-Encoding: chunked\r\n\r\n");
}

// Dropping a framing field or Host that Connection names, while the body is
// passed on as framed, would smuggle what follows the head past the proxy.
TEST(HttpRequestTest, RefusesAConnectionHeaderThatNamesFramingOrHost) {
  for (const char* connection : {"content-length", "Keep-Alive, Transfer-Encoding", " HOST ", "x-a,content-length"}) {
    std::string head = std::string("POST http://a/ HTTP/1.1\r\nHost: a\r\nConnection: ") + connection +
                       "\r\nContent-Length: 5\r\n\r\n";
    EXPECT_FALSE(ParseProxyRequest(head)) << connection;
  }
  EXPECT_TRUE(ParseProxyRequest("POST http://a/ HTTP/1.1\r\nConnection: content-language\r\n\r\n"));
}

// A folded line continues the field above it: passed on after a dropped
// field, it would continue Host or Content-Length instead.
TEST(HttpRequestTest, RefusesFoldedFieldLines) {
  for (const char* fold : {" evil.example:8080", "\tx:1"}) {
    std::string head =
        std::string("GET http://a/ HTTP/1.1\r\nHost: a\r\nConnection: X-Hop\r\nX-Hop: 1\r\n") + fold + "\r\n\r\n";
    EXPECT_FALSE(ParseProxyRequest(head)) << fold;
  }
}

TEST(HttpRequestTest, RefusesWhatIsNoProxyRequest) {
  for (const char* bad :
       {"GET / HTTP/1.1\r\n\r\n", "GET https://example.com/ HTTP/1.1\r\n\r\n", "CONNECT example.com HTTP/1.1\r\n\r\n",
        "CONNECT example.com:0 HTTP/1.1\r\n\r\n", "CONNECT example.com:99999 HTTP/1.1\r\n\r\n",
        "GET http://u@example.com/ HTTP/1.1\r\n\r\n", "GET http://example.com/ SPDY/3\r\n\r\n", "GARBAGE\r\n\r\n",
        "GET http://example.com/ HTTP/1.1\r\nno colon\r\n\r\n"}) {
    EXPECT_FALSE(ParseProxyRequest(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::inbound::http
