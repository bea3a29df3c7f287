// The Shadowsocks stream over an in-memory stream pair: chunks that arrive
// together come out of one read, and a forged chunk behind good ones fails
// the read after them.

#include "proxycore/outbound/shadowsocks/ss_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "support/memory_stream.h"

namespace pellora::proxycore::outbound {
namespace {

using namespace std::chrono_literals;

using crypto::AeadKeySize;
using crypto::AeadKind;

constexpr AeadKind kKind = AeadKind::kAes128Gcm;

// The server's side of a session: its salt, then `chunks` sealed, the one
// at `forged` with a broken tag.
std::string ServerBytes(const std::string& master_key, const std::vector<std::string>& chunks, int forged) {
  const std::string salt(AeadKeySize(kKind), 's');
  shadowsocks::ChunkSealer sealer(kKind, shadowsocks::SessionKey(kKind, master_key, salt));
  std::string wire = salt;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::string sealed;
    sealer.Seal(chunks[i], sealed);
    if (static_cast<int>(i) == forged) sealed.back() ^= 1;
    wire += sealed;
  }
  return wire;
}

struct Outcome {
  bool done = false;
  std::vector<std::string> reads;
  error_code end;
};

asio::awaitable<void> Exchange(net::Stream& server, std::string wire, net::Stream& client, Outcome& out) {
  error_code ec;
  co_await server.WriteAll(asio::buffer(wire), ec);
  co_await server.ShutdownWrite(ec);
  for (int i = 0; i < 10; ++i) {
    std::string buffer(64 * 1024, '\0');
    std::size_t n = co_await client.ReadSome(asio::buffer(buffer), out.end);
    if (out.end) break;
    out.reads.push_back(buffer.substr(0, n));
  }
  out.done = true;
}

TEST(ShadowsocksStreamTest, ArrivedChunksComeOutOfOneRead) {
  const auto bad = make_error_code(boost::system::errc::bad_message);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int forged;
    std::vector<std::string> reads;
    error_code end;
  } cases[] = {
      {"three chunks at once", {"one", "two", "three"}, -1, {"onetwothree"}, asio::error::eof},
      {"a forged chunk behind a good one", {"one", "two", "three"}, 1, {"one"}, bad},
      {"a forged first chunk", {"one"}, 0, {}, bad},
  };
  const std::string master_key = shadowsocks::MasterKey(kKind, "password");
  for (const auto& c : cases) {
    asio::io_context io;
    auto [client_end, server] = testing::MakeMemoryStreamPair(io.get_executor());
    auto client = MakeShadowsocksStream(std::move(client_end), kKind, master_key);
    Outcome out;
    asio::co_spawn(io, Exchange(*server, ServerBytes(master_key, c.chunks, c.forged), *client, out),
                   [](std::exception_ptr e) {
                     if (e) std::rethrow_exception(e);
                   });
    for (int i = 0; i < 500 && !out.done; ++i) io.run_for(10ms);
    ASSERT_TRUE(out.done) << c.name;
    EXPECT_EQ(out.reads, c.reads) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name;
  }
}

}  // namespace
}  // namespace pellora::proxycore::outbound
