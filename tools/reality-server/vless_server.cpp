#include "vless_server.h"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>

#include "base/token.h"
#include "net/buffered_reader.h"
#include "net/dial.h"
#include "net/tcp_stream.h"

namespace pellora::tools {

namespace {

using proxycore::transport::tls13::Tls13Stream;

constexpr std::string_view kVisionAddons = "\x0a\x10xtls-rprx-vision";

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// One connection: the client's TLS stream, the target, and what both
// directions of the flow share.
struct Session {
  std::unique_ptr<Tls13Stream> tls;
  std::unique_ptr<net::Stream> target;
  net::BufferedReader reader;  // bytes read past the request
  std::string uuid;
  bool vision = false;
  bool client_hello = false;  // the inner ClientHello went up
  bool tls13 = false;         // the inner ServerHello chose TLS 1.3
};

// The padded blocks coming up: UUID once, then command(1) content(2)
// padding(2) content padding.
struct BlockReader {
  std::string buffer;
  bool uuid_seen = false;
  // Takes whole blocks out of `buffer`, appending content; 2 when a direct
  // block was taken, 1 after an end block, 0 otherwise, -1 when malformed.
  int Take(std::string& content, const std::string& uuid) {
    if (!uuid_seen) {
      if (buffer.size() < 16) return 0;
      if (buffer.compare(0, 16, uuid) != 0) return -1;
      buffer.erase(0, 16);
      uuid_seen = true;
    }
    while (buffer.size() >= 5) {
      auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<uint8_t>(buffer[i])); };
      std::size_t command = byte(0), size = byte(1) << 8 | byte(2), padding = byte(3) << 8 | byte(4);
      if (command > 2) return -1;
      if (buffer.size() < 5 + size + padding) return 0;
      content.append(buffer, 5, size);
      buffer.erase(0, 5 + size + padding);
      if (command != 0) return static_cast<int>(command);
    }
    return 0;
  }
};

asio::awaitable<void> Upload(std::shared_ptr<Session> s) {
  error_code ec;
  BlockReader blocks;
  std::string chunk(32 * 1024, '\0');
  int state = s->vision ? 0 : 1;  // 0 padded, 1 plain through TLS, 2 direct
  if (s->reader.buffered() > 0) {
    blocks.buffer.resize(s->reader.buffered());
    s->reader.TakeBuffered(asio::buffer(blocks.buffer));
  }
  for (int reads = 0; !ec && reads < 1000000; ++reads) {
    std::string content;
    if (state == 0) {
      state = blocks.Take(content, s->uuid);
      if (state < 0) break;
      if (content.size() > 5 && content[0] == 0x16 && content[5] == 0x01) s->client_hello = true;
      if (state == 1) {
        // After an end block the rest stays in TLS: records may be
        // opened in batches again.
        s->tls->set_batch_reads(true);
      } else if (state == 2) {
        blocks.buffer += s->tls->DetachReads();
        Say("vision: upload went direct");
      }
    }
    if (state != 0) {
      content += blocks.buffer;
      blocks.buffer.clear();
    }
    if (!content.empty()) co_await s->target->WriteAll(asio::buffer(content), ec);
    if (ec) break;
    net::Stream& from = state == 2 ? s->tls->raw() : *s->tls;
    std::size_t n = co_await from.ReadSome(asio::buffer(chunk), ec);
    blocks.buffer.append(chunk.data(), n);
  }
  co_await s->target->ShutdownWrite(ec);
}

// The padding of one block: long while the handshake runs.
std::size_t Padding(std::size_t content, bool handshake) {
  return handshake && content < 900 ? RandomBelow(500) + 900 - content : RandomBelow(256);
}

asio::awaitable<void> Download(std::shared_ptr<Session> s) {
  error_code ec;
  std::string chunk(8 * 1024, '\0');
  int state = s->vision ? 0 : 1;  // 0 padding, 1 plain through TLS, 2 direct
  bool first = true;
  for (int packets = 0; !ec && packets < 1000000; ++packets) {
    std::size_t n = co_await s->target->ReadSome(asio::buffer(chunk), ec);
    if (ec) break;
    std::string_view data(chunk.data(), n);
    if (state == 2) {
      co_await s->tls->raw().WriteAll(asio::buffer(data.data(), data.size()), ec);
      continue;
    }
    if (state == 1) {
      co_await s->tls->WriteAll(asio::buffer(data.data(), data.size()), ec);
      continue;
    }
    if (s->client_hello && n > 5 && data[0] == 0x16 && data[5] == 0x02 &&
        data.find(std::string_view("\x00\x2b\x00\x02\x03\x04", 6)) != std::string_view::npos) {
      s->tls13 = true;
    }
    int command = 0;
    if (s->tls13 && n >= 3 && data.substr(0, 3) == "\x17\x03\x03") {
      command = 2;
    } else if (!s->tls13 && packets >= 8) {
      command = 1;
    }
    std::string block = first ? s->uuid : std::string();
    first = false;
    std::size_t padding = Padding(n, command == 0);
    block += {static_cast<char>(command), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF),
              static_cast<char>(padding >> 8), static_cast<char>(padding & 0xFF)};
    block += data;
    block.append(padding, '\0');
    co_await s->tls->WriteAll(asio::buffer(block), ec);
    state = command == 0 ? 0 : command;
    if (state == 2) Say("vision: download went direct");
  }
  s->tls->Close();
}

void Spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
}

asio::awaitable<void> Start(std::shared_ptr<Session> s) {
  error_code ec;
  // A vision client leaves TLS after some record: open one at a time.
  s->tls->set_batch_reads(false);
  std::string head(co_await s->reader.ReadExact(*s->tls, 18, ec));
  if (ec || head[0] != 0 || head.compare(1, 16, s->uuid) != 0) co_return;
  std::string addons(co_await s->reader.ReadExact(*s->tls, static_cast<uint8_t>(head[17]), ec));
  s->vision = addons == kVisionAddons;
  s->tls->set_batch_reads(!s->vision);
  std::string request(co_await s->reader.ReadExact(*s->tls, 4, ec));
  // TCP to an IPv4 address, which must be on loopback.
  if (ec || request[0] != 1 || request[3] != 1) co_return;
  std::string address(co_await s->reader.ReadExact(*s->tls, 4, ec));
  if (ec || address[0] != 127) co_return;
  uint16_t port = static_cast<uint16_t>(static_cast<uint8_t>(request[1]) << 8 | static_cast<uint8_t>(request[2]));
  auto executor = co_await asio::this_coro::executor;
  std::vector<asio::ip::address> loopback = {asio::ip::make_address("127.0.0.1")};
  auto socket = co_await net::ConnectTcp(executor, loopback, port, std::chrono::seconds(5), ec);
  if (ec) co_return;
  s->target = std::make_unique<net::TcpStream>(std::move(socket));
  const std::string response(2, '\0');
  co_await s->tls->WriteAll(asio::buffer(response), ec);
  if (ec) co_return;
  Spawn(executor, Upload(s));
  Spawn(executor, Download(s));
}

}  // namespace

asio::awaitable<void> ServeVless(std::unique_ptr<Tls13Stream> tls, std::string uuid) {
  auto session = std::make_shared<Session>();
  session->tls = std::move(tls);
  session->uuid = std::move(uuid);
  co_await Start(session);
}

}  // namespace pellora::tools
