// HTTP/1.1 requests on one connection against a scripted server on an
// in-memory stream pair: response bodies in every framing come out whole
// however they arrive, a malformed chunk or a refusal fails the read, a
// streaming request body goes out as chunks, and a connection whose
// response was read whole takes the next request.

#include "proxycore/transport/http1_exchange.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/capture.h"
#include "support/memory_stream.h"

namespace pellora::proxycore::transport {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  bool done = false;
  std::string body;  // read until the first error
  error_code end;
  bool reusable = false;
  std::string request;  // what the server received
};

// Sends `answer` piece by piece with a pause between, so that the client
// reads each apart; ends the connection after it when `then_close`.
asio::awaitable<void> Answer(net::Stream& server, std::vector<std::string> answer, bool then_close) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  error_code ec;
  for (const std::string& piece : answer) {
    co_await server.WriteAll(asio::buffer(piece), ec);
    pause.expires_after(5ms);
    co_await pause.async_wait(net::Capture(ec));
  }
  if (then_close) co_await server.ShutdownWrite(ec);
}

// One request (with `upload` as its chunked body when not empty) and its
// response read to the end.
Outcome Exchange(const std::vector<std::string>& answer, bool then_close, const std::string& upload = "") {
  asio::io_context io;
  auto [client_end, server] = testing::MakeMemoryStreamPair(io.get_executor());
  Http1Exchange exchange(std::move(client_end));
  Outcome out;
  auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  asio::co_spawn(io, Answer(*server, answer, then_close), rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        const std::string head = http1::RequestHead("POST", "/xh/s", "localhost", {});
        co_await exchange.Begin(head, !upload.empty(), ec);
        if (!upload.empty()) {
          co_await exchange.WriteAll(asio::buffer(upload), ec);
          co_await exchange.ShutdownWrite(ec);
        }
        char buffer[7];
        while (!ec) {
          std::size_t n = co_await exchange.ReadSome(asio::buffer(buffer), ec);
          out.body.append(buffer, n);
        }
        out.end = ec;
        out.reusable = exchange.reusable();
        // The request as the server received it: the head, then the body
        // when there is one.
        char received[4096];
        ec = {};
        for (int reads = 0; reads < 8 && !ec && !out.request.ends_with("\r\n\r\n"); ++reads) {
          out.request.append(received, co_await server->ReadSome(asio::buffer(received), ec));
        }
        for (int reads = 0; reads < 8 && !ec && !upload.empty() && !out.request.ends_with("0\r\n\r\n"); ++reads) {
          out.request.append(received, co_await server->ReadSome(asio::buffer(received), ec));
        }
        out.done = true;
      },
      rethrow);
  io.run_for(5s);
  return out;
}

TEST(Http1ExchangeTest, ResponsesComeOutWholeOrFailTheRead) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    bool then_close;
    std::string body;
    error_code end;
    bool reusable;
  } cases[] = {
      {"chunked, split inside head and chunks",
       {ok + "Transfer-Encoding: ch", "unked\r\n\r\n5\r\nhe", "llo\r\n1", "1\r\nhello, world!!!!!\r\n0\r\n\r\n"},
       false,
       "hellohello, world!!!!!",
       asio::error::eof,
       true},
      {"content length",
       {ok + "Content-Length: 12\r\n\r\nhello,", " world"},
       false,
       "hello, world",
       asio::error::eof,
       true},
      {"until the connection ends", {ok + "\r\nhello", ", world"}, true, "hello, world", asio::error::eof, false},
      {"malformed chunk",
       {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n"},
       false,
       "",
       make_error_code(boost::system::errc::bad_message),
       false},
      {"refused",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
       false,
       "",
       asio::error::connection_refused,
       false},
      {"not HTTP",
       {"SSH-2.0-OpenSSH_9.2\r\n\r\n"},
       false,
       "",
       make_error_code(boost::system::errc::bad_message),
       false},
  };
  for (const auto& c : cases) {
    Outcome out = Exchange(c.answer, c.then_close);
    ASSERT_TRUE(out.done) << c.name;
    EXPECT_EQ(out.body, c.body) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name << ": " << out.end.message();
    EXPECT_EQ(out.reusable, c.reusable) << c.name;
  }
}

TEST(Http1ExchangeTest, StreamingBodiesGoOutAsChunks) {
  Outcome out = Exchange({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, "0123456789abcdef!");
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.end, asio::error::eof);
  EXPECT_TRUE(out.request.ends_with("\r\n\r\n11\r\n0123456789abcdef!\r\n0\r\n\r\n")) << out.request;
}

TEST(Http1ExchangeTest, AConnectionReadWholeTakesTheNextRequest) {
  asio::io_context io;
  auto [client_end, server] = testing::MakeMemoryStreamPair(io.get_executor());
  Http1Exchange exchange(std::move(client_end));
  std::vector<std::string> bodies;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        for (const char* answer : {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst",
                                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecond\r\n0\r\n\r\n"}) {
          const std::string head = http1::RequestHead("GET", "/", "localhost", {});
          co_await exchange.Begin(head, false, ec);
          const std::string response = answer;
          co_await server->WriteAll(asio::buffer(response), ec);
          std::string body;
          char buffer[64];
          while (!ec) body.append(buffer, co_await exchange.ReadSome(asio::buffer(buffer), ec));
          EXPECT_EQ(ec, asio::error::eof);
          EXPECT_TRUE(exchange.reusable());
          bodies.push_back(body);
          ec = {};
        }
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(5s);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace pellora::proxycore::transport
