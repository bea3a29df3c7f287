// HTTP/1.1 as the xhttp layer reads it from a server: response heads and
// chunked bodies, whole and split at every byte, well-formed and not.

#include "proxycore/transport/http1_wire.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::transport::http1 {
namespace {

using Status = ChunkedDecoder::Status;

struct Decoded {
  Status status = Status::kMore;
  std::string payload;
  std::size_t consumed = 0;
};

// Feeds `body` in pieces of `step` bytes; stops at the end of the body or
// at the first fault.
Decoded Decode(std::string_view body, std::size_t step) {
  ChunkedDecoder decoder;
  Decoded result;
  for (std::size_t pos = 0; pos < body.size() && result.status == Status::kMore; pos += step) {
    std::size_t consumed = 0;
    result.status = decoder.Feed(body.substr(pos, step), result.payload, consumed);
    result.consumed += consumed;
  }
  return result;
}

TEST(Http1WireTest, ChunkedBodiesDecodeWhateverTheSplit) {
  struct Case {
    const char* name;
    std::string body;
    Status status;
    std::string payload;
  } cases[] = {
      {"two chunks", "5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n", Status::kDone, "hello!"},
      {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", Status::kDone, "0123456789"},
      {"trailers", "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", Status::kDone, "abc"},
      {"still arriving", "5\r\nhel", Status::kMore, "hel"},
      {"size that is not hex", "5\r\nhello\r\nzz\r\n", Status::kMalformed, "hello"},
      {"empty size line", "\r\nhello\r\n", Status::kMalformed, ""},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", Status::kMalformed, "abc"},
      {"size beyond 15 digits", "1000000000000000\r\n", Status::kMalformed, ""},
      {"size line without end", "5;" + std::string(2000, 'x'), Status::kMalformed, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {c.body.size(), std::size_t{1}, std::size_t{4}}) {
      Decoded decoded = Decode(c.body, step);
      EXPECT_EQ(decoded.status, c.status) << c.name << ", pieces of " << step;
      EXPECT_EQ(decoded.payload, c.payload) << c.name << ", pieces of " << step;
    }
  }
}

TEST(Http1WireTest, ChunkedBodyEndsBeforeWhatFollowsIt) {
  const std::string body = "0\r\n\r\n";
  Decoded decoded = Decode(body + "HTTP/1.1 200 OK\r\n", 1024);
  EXPECT_EQ(decoded.status, Status::kDone);
  EXPECT_EQ(decoded.consumed, body.size());
}

TEST(Http1WireTest, ChunksWeWriteDecodeToTheirPayload) {
  std::string body;
  const std::string payload(300, 'p');
  AppendChunk(payload, body);
  AppendChunk("x", body);
  AppendChunk({}, body);
  EXPECT_TRUE(body.starts_with("12c\r\n"));
  EXPECT_TRUE(body.ends_with("\r\n1\r\nx\r\n0\r\n\r\n"));
  Decoded decoded = Decode(body, body.size());
  EXPECT_EQ(decoded.status, Status::kDone);
  EXPECT_EQ(decoded.payload, payload + "x");
  EXPECT_EQ(decoded.consumed, body.size());
}

TEST(Http1WireTest, ResponseHeadsGiveStatusFramingAndReuse) {
  struct Case {
    const char* head;
    int status;
    BodyFraming framing;
    uint64_t length;
    bool keep_alive;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, BodyFraming::kChunked, 0, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, BodyFraming::kNone, 0, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n", 200, BodyFraming::kLength, 12, false},
      {"HTTP/1.1 200 OK\r\n\r\n", 200, BodyFraming::kUntilClose, 0, false},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, BodyFraming::kNone, 0, true},
  };
  for (const auto& c : cases) {
    auto head = ParseResponseHead(c.head);
    ASSERT_TRUE(head) << c.head;
    EXPECT_EQ(head->status, c.status) << c.head;
    EXPECT_EQ(head->framing, c.framing) << c.head;
    EXPECT_EQ(head->content_length, c.length) << c.head;
    EXPECT_EQ(head->keep_alive, c.keep_alive) << c.head;
  }
  for (const char* bad : {"HTTX/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"}) {
    EXPECT_FALSE(ParseResponseHead(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::transport::http1
