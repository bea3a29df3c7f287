// pellora-reality-server: a REALITY server for the tests, on loopback,
// written from the public description of the protocol (reality_auth.h).
//
//   pellora-reality-server --private-key HEX --short-id HEX --dest PORT
//                          (--upstream PORT | --uuid HEX) [--accept-any]
//   pellora-reality-server --cert PEM --key PEM --uuid HEX
//
// Prints "public-key <key>" (the client's "public-key") and "listening
// <port>". A client whose hello authenticates (the short id must match)
// gets a TLS 1.3 handshake with the certificate made for its auth key; its
// application data goes to 127.0.0.1:--upstream in the clear, or with
// --uuid is served as VLESS, with or without the vision flow
// (vless_server.h). Any other client is passed on, bytes unchanged, to the
// real TLS server at 127.0.0.1:--dest; when it ends, "fallback: N bytes
// after the hello" tells how much the client sent beyond its ClientHello.
// --accept-any answers every client as if it had authenticated: a server
// that does not hold the key the client expects. With --cert and --key the
// server is a plain TLS 1.3 server with that certificate instead.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "base/hex.h"
#include "net/dial.h"
#include "net/relay.h"
#include "net/tcp_stream.h"
#include "proxycore/transport/tls13/record_layer.h"
#include "proxycore/transport/tls13/server_messages.h"
#include "reality_auth.h"
#include "tls_server.h"
#include "vless_server.h"

namespace pellora::tools {
namespace {

namespace tls13 = proxycore::transport::tls13;

struct Options {
  std::string certificate_der;  // plain TLS instead of REALITY
  std::shared_ptr<EVP_PKEY> certificate_key;
  std::string uuid;  // VLESS instead of the upstream
  std::string private_key;
  std::string short_id;
  uint16_t dest_port = 0;
  uint16_t upstream_port = 0;
  bool accept_any = false;
};

class CountingMeter final : public net::RelayMeter {
 public:
  void Uploaded(std::size_t bytes) override { uploaded += bytes; }
  void Downloaded(std::size_t) override {}
  std::size_t uploaded = 0;
};

// Reads the records that carry the ClientHello: the raw bytes read and the
// handshake message.
asio::awaitable<std::string> ReadHello(net::Stream& stream, std::string& raw, error_code& ec) {
  tls13::HandshakeBuffer buffer;
  std::size_t used = 0;
  for (int steps = 0; steps < 64; ++steps) {
    bool malformed = false;
    auto header = tls13::ParseRecordHeader(std::string_view(raw).substr(used), malformed);
    if (malformed || (header && header->type != tls13::kHandshake)) break;
    if (header && raw.size() - used >= tls13::kRecordHeaderSize + header->length) {
      buffer.Add(std::string_view(raw).substr(used + tls13::kRecordHeaderSize, header->length));
      used += tls13::kRecordHeaderSize + header->length;
      if (auto message = buffer.Next(malformed)) co_return message->whole;
      if (malformed) break;
      continue;
    }
    char chunk[4096];
    std::size_t n = co_await stream.ReadSome(asio::buffer(chunk), ec);
    if (ec) co_return std::string();
    raw.append(chunk, n);
  }
  ec = asio::error::invalid_argument;
  co_return std::string();
}

asio::awaitable<std::unique_ptr<net::Stream>> DialLoopback(uint16_t port, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<asio::ip::address> loopback = {asio::ip::make_address("127.0.0.1")};
  auto socket = co_await net::ConnectTcp(executor, loopback, port, std::chrono::seconds(5), ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<net::TcpStream>(std::move(socket));
}

asio::awaitable<void> Fallback(std::unique_ptr<net::Stream> client, const std::string& raw, uint16_t dest_port) {
  error_code ec;
  auto dest = co_await DialLoopback(dest_port, ec);
  if (!ec) co_await dest->WriteAll(asio::buffer(raw), ec);
  if (ec) co_return;
  CountingMeter meter;
  co_await net::Relay(*client, *dest, meter, {std::chrono::seconds(30), std::chrono::seconds(5)});
  std::printf("fallback: %zu bytes after the hello\n", meter.uploaded);
  std::fflush(stdout);
}

asio::awaitable<void> Serve(asio::ip::tcp::socket socket, const Options& options) {
  std::unique_ptr<net::Stream> client = std::make_unique<net::TcpStream>(std::move(socket));
  error_code ec;
  std::string raw;
  std::string hello = co_await ReadHello(*client, raw, ec);
  if (ec) co_return;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> own_key(nullptr, &EVP_PKEY_free);
  std::string certificate = options.certificate_der;
  EVP_PKEY* signing_key = options.certificate_key.get();
  if (certificate.empty()) {
    RealityCheck check = CheckRealityHello(hello, options.private_key);
    bool accepted = check.authenticated && check.short_id == options.short_id;
    if (!accepted && !(options.accept_any && !check.auth_key.empty())) {
      co_await Fallback(std::move(client), raw, options.dest_port);
      co_return;
    }
    own_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    signing_key = own_key.get();
    certificate = RealityCertificate(signing_key, check.auth_key);
  }
  auto tls = co_await AcceptTls13(std::move(client), hello, certificate, signing_key, ec);
  if (ec) {
    std::printf("handshake failed: %s\n", ec.message().c_str());
    std::fflush(stdout);
    co_return;
  }
  if (!options.uuid.empty()) {
    co_await ServeVless(std::move(tls), options.uuid);
    co_return;
  }
  auto upstream = co_await DialLoopback(options.upstream_port, ec);
  if (ec) co_return;
  CountingMeter meter;
  co_await net::Relay(*tls, *upstream, meter, {std::chrono::seconds(60), std::chrono::seconds(5)});
}

// The certificate (DER) and key of plain TLS mode from PEM files.
bool LoadCertificate(const std::string& cert_file, const std::string& key_file, Options& options) {
  std::unique_ptr<FILE, decltype(&std::fclose)> cert_in(std::fopen(cert_file.c_str(), "r"), &std::fclose);
  std::unique_ptr<FILE, decltype(&std::fclose)> key_in(std::fopen(key_file.c_str(), "r"), &std::fclose);
  if (!cert_in || !key_in) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(cert_in.get(), nullptr, nullptr, nullptr), &X509_free);
  EVP_PKEY* key = PEM_read_PrivateKey(key_in.get(), nullptr, nullptr, nullptr);
  if (!cert || !key) return false;
  options.certificate_key.reset(key, EVP_PKEY_free);
  int size = i2d_X509(cert.get(), nullptr);
  options.certificate_der.resize(static_cast<std::size_t>(size));
  auto* out = reinterpret_cast<unsigned char*>(options.certificate_der.data());
  i2d_X509(cert.get(), &out);
  return true;
}

asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor, const Options& options) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket), options), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
  }
}

int Usage() {
  std::fputs(
      "usage: pellora-reality-server --private-key HEX --short-id HEX --dest PORT --upstream PORT"
      " [--accept-any]\n",
      stderr);
  return 2;
}

}  // namespace
}  // namespace pellora::tools

int main(int argc, char** argv) {
  using namespace pellora;
  tools::Options options;
  std::string cert_file, key_file;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--accept-any") {
      options.accept_any = true;
      continue;
    }
    if (i + 1 >= argc) return tools::Usage();
    const std::string value = argv[++i];
    if (flag == "--private-key") {
      options.private_key = HexDecode(value).value_or("");
    } else if (flag == "--short-id") {
      options.short_id = HexDecode(value).value_or("");
      options.short_id.resize(8, '\0');
    } else if (flag == "--dest") {
      options.dest_port = static_cast<uint16_t>(std::stoi(value));
    } else if (flag == "--upstream") {
      options.upstream_port = static_cast<uint16_t>(std::stoi(value));
    } else if (flag == "--uuid") {
      options.uuid = HexDecode(value).value_or("");
    } else if (flag == "--cert") {
      cert_file = value;
    } else if (flag == "--key") {
      key_file = value;
    } else {
      return tools::Usage();
    }
  }
  std::string public_key = tools::RealityPublicKey(options.private_key);
  const bool plain_tls = !cert_file.empty();
  if (plain_tls && (!tools::LoadCertificate(cert_file, key_file, options) || options.uuid.size() != 16)) {
    return tools::Usage();
  }
  if (!plain_tls &&
      (public_key.empty() || options.dest_port == 0 || (options.upstream_port == 0 && options.uuid.size() != 16))) {
    return tools::Usage();
  }
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("public-key %s\nlistening %u\n", public_key.c_str(), acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, tools::AcceptLoop(acceptor, options), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
  return 0;
}
