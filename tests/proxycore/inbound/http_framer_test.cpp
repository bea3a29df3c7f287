#include "proxycore/inbound/http_framer.h"

#include <gtest/gtest.h>

#include "proxycore/inbound/http_response_head.h"

namespace pellora::proxycore::inbound::http {
namespace {

// Feeds `data` one byte at a time, as a slow peer would send it, and returns
// how many bytes the message took, or nullopt when refused or incomplete.
template <bool kRequest>
std::optional<std::size_t> MessageSize(Framer<kRequest>& framer, std::string_view data) {
  framer.eager(true);
  std::string pending;
  std::size_t used = 0;
  for (char c : data) {
    pending.push_back(c);
    boost::system::error_code ec;
    std::size_t n = framer.put(boost::asio::buffer(pending), ec);
    if (ec && ec != beast::http::error::need_more) return std::nullopt;
    pending.erase(0, n);
    used += n;
    if (framer.is_done()) return used;
  }
  return std::nullopt;
}

TEST(HttpFramerTest, FindsTheEndOfEachBodyFraming) {
  struct Case {
    std::string message;
    std::size_t size;
  };
  std::string by_length = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n";
  std::string bodiless = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const Case& c : {Case{by_length + "GET /next", by_length.size()}, Case{chunked + "GET", chunked.size()},
                        Case{bodiless + "GET", bodiless.size()}}) {
    RequestFramer framer;
    EXPECT_EQ(MessageSize(framer, c.message), c.size) << c.message;
  }
}

TEST(HttpFramerTest, ResponseWithoutLengthLastsUntilTheConnectionEnds) {
  ResponseFramer framer;
  EXPECT_EQ(MessageSize(framer, "HTTP/1.1 200 OK\r\n\r\nsome body"), std::nullopt);
  EXPECT_TRUE(framer.need_eof());
  EXPECT_FALSE(framer.keep_alive());
  boost::system::error_code ec;
  framer.put_eof(ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(framer.is_done());
}

TEST(HttpFramerTest, RefusesAmbiguousOrOversizedHeads) {
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i <= 100; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  for (const std::string& bad :
       {std::string("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
        std::string("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
        "GET / HTTP/1.1\r\nX: " + std::string(kHeadLimit, 'a') + "\r\n\r\n", many + "\r\n",
        std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}) {
    RequestFramer framer;
    EXPECT_EQ(MessageSize(framer, bad), std::nullopt) << bad.substr(0, 80);
    EXPECT_FALSE(framer.is_done());
  }
}

TEST(HttpFramerTest, ForwardedResponseHeadDropsHopByHopFields) {
  ResponseFramer framer;
  ASSERT_TRUE(MessageSize(framer,
                          "HTTP/1.0 404 Not Found\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 5\r\n"
                          "Content-Length: 0\r\nX-End: 2\r\n\r\n"));
  EXPECT_EQ(framer.status(), 404);
  EXPECT_EQ(ForwardedResponseHead(framer, false), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-End: 2\r\n\r\n");
  EXPECT_EQ(ForwardedResponseHead(framer, true),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nX-End: 2\r\nConnection: close\r\n\r\n");

  // The status code goes on as the server wrote it, leading zeros included.
  for (const std::string status : {"200 OK", "044 Odd", "001 "}) {
    ResponseFramer odd;
    ASSERT_TRUE(MessageSize(odd, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n")) << status;
    EXPECT_EQ(ForwardedResponseHead(odd, false), "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n");
  }

  // A server that names its framing in Connection is refused, not passed on
  // without it.
  for (const char* connection : {"transfer-encoding", "close, Content-Length"}) {
    ResponseFramer refused;
    ASSERT_TRUE(MessageSize(
        refused, std::string("HTTP/1.1 200 OK\r\nConnection: ") + connection + "\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(ForwardedResponseHead(refused, false), std::nullopt) << connection;
  }
}

}  // namespace
}  // namespace pellora::proxycore::inbound::http
