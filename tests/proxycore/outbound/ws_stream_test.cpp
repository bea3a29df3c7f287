// The WebSocket layer against a scripted server on an in-memory stream
// pair: frames that arrive behind the handshake's answer or split across
// reads come out whole and together, pings are answered, a close ends the
// stream, and a wrong accept value refuses the connection.

#include "proxycore/transport/ws_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/capture.h"
#include "proxycore/transport/ws_frame.h"
#include "support/memory_stream.h"

namespace pellora::proxycore::transport {
namespace {

using namespace std::chrono_literals;

std::string Frame(uint8_t first_byte, std::string_view payload) {
  return std::string{static_cast<char>(first_byte), static_cast<char>(payload.size())} + std::string(payload);
}

// The client's frame unmasked: opcode byte, then the payload.
std::string Unmask(std::string_view frame) {
  if (frame.size() < 6) return "short";
  ws::MaskKey key = {frame[2], frame[3], frame[4], frame[5]};
  std::string payload(frame.substr(6));
  ws::Mask(payload.data(), payload.size(), key);
  return std::string(1, frame[0]) + payload;
}

struct Script {
  std::vector<std::string> writes;  // after the answer; the first goes out with it
  bool wrong_accept = false;
};

struct Outcome {
  bool done = false;
  error_code handshake;
  std::vector<std::string> reads;  // until an error
  error_code read_end;
  std::string reply;  // what the client sent after the handshake, unmasked
};

asio::awaitable<void> Serve(net::Stream& server, const Script& script, Outcome& out) {
  std::string request(4096, '\0');
  error_code ec;
  std::size_t n = co_await server.ReadSome(asio::buffer(request), ec);
  request.resize(n);
  const std::string field = "Sec-WebSocket-Key: ";
  std::size_t at = request.find(field) + field.size();
  std::string key = request.substr(at, request.find("\r\n", at) - at);
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      ws::AcceptValue(script.wrong_accept ? "another key" : key) + "\r\n\r\n";
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < script.writes.size(); ++i) {
    std::string bytes = (i == 0 ? answer : "") + script.writes[i];
    co_await server.WriteAll(asio::buffer(bytes), ec);
    pause.expires_after(5ms);  // the client reads what has come so far
    co_await pause.async_wait(net::Capture(ec));
  }
  co_await server.ShutdownWrite(ec);
  std::string reply(256, '\0');
  n = co_await server.ReadSome(asio::buffer(reply), ec);
  out.reply = ec ? "" : Unmask(reply.substr(0, n));
}

asio::awaitable<void> Client(std::unique_ptr<net::Stream> end, Outcome& out) {
  const WsOptions options;
  const std::string host = "example.test";
  auto ws = co_await OpenWebSocket(std::move(end), options, host, out.handshake);
  for (int i = 0; ws && i < 10; ++i) {
    std::string buffer(64 * 1024, '\0');
    std::size_t n = co_await ws->ReadSome(asio::buffer(buffer), out.read_end);
    if (out.read_end) break;
    out.reads.push_back(buffer.substr(0, n));
  }
  out.done = true;
}

TEST(WsStreamTest, FramesComeOutTogetherAndControlFramesAreAnswered) {
  const std::string split = Frame(0x82, "split head");
  struct Case {
    const char* name;
    Script script;
    std::vector<std::string> reads;
    std::string reply;
    bool refused = false;
  } cases[] = {
      {"frames behind the answer",
       {{Frame(0x82, "ab") + Frame(0x89, "p") + Frame(0x02, "cd") + Frame(0x80, "ef")}},
       {"abcdef"},
       "\x8Ap"},
      {"a head split across reads", {{"", split.substr(0, 1), split.substr(1)}}, {"split head"}},
      {"a close after data", {{Frame(0x82, "last") + Frame(0x88, "\x03\xE8")}}, {"last"}, "\x88\x03\xE8"},
      {"a wrong accept value", {{""}, true}, {}, "", true},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto [client_end, server_end] = testing::MakeMemoryStreamPair(io.get_executor());
    Outcome out;
    auto rethrow = [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    };
    asio::co_spawn(io, Serve(*server_end, c.script, out), rethrow);
    asio::co_spawn(io, Client(std::move(client_end), out), rethrow);
    for (int i = 0; i < 500 && !out.done; ++i) io.run_for(10ms);
    ASSERT_TRUE(out.done) << c.name;
    EXPECT_EQ(bool(out.handshake), c.refused) << c.name;
    EXPECT_EQ(out.reads, c.reads) << c.name;
    if (!c.refused) {
      EXPECT_EQ(out.read_end, asio::error::eof) << c.name;
    }
    io.run_for(50ms);
    EXPECT_EQ(out.reply, c.reply) << c.name;
  }
}

}  // namespace
}  // namespace pellora::proxycore::transport
