#include "proxycore/e2e/dns_servers.h"

#include <poll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "wire/dns_message.h"

namespace pellora::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Waits up to 100 ms, so the serving loops notice their stop flag.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 100) > 0;
}

class UdpDnsServer : public DnsServer {
 public:
  UdpDnsServer() : socket_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = socket_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~UdpDnsServer() override {
    stop_ = true;
    thread_.join();
  }

 private:
  void Serve() {
    char buffer[1500];
    while (!stop_) {
      if (!Readable(socket_.native_handle())) continue;
      asio::ip::udp::endpoint from;
      error_code ec;
      std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
      if (ec) return;
      std::string reply = Answer(std::string(buffer, n));
      if (!reply.empty()) socket_.send_to(asio::buffer(reply), from, 0, ec);
    }
  }
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DohServer : public DnsServer {
 public:
  DohServer(const std::string& cert, const std::string& key)
      : context_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    context_.use_certificate_chain_file(cert);
    context_.use_private_key_file(key, asio::ssl::context::pem);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~DohServer() override {
    stop_ = true;
    thread_.join();
  }

 private:
  // One exchange per connection, one connection at a time: enough for a test.
  void Serve() {
    while (!stop_) {
      if (!Readable(acceptor_.native_handle())) continue;
      error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      timeval limit{5, 0};
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(socket), context_);
      tls.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(tls, buffer, request, ec);
      if (ec) continue;
      http::response<http::string_body> response{http::status::ok, 11};
      response.set(http::field::content_type, "application/dns-message");
      response.body() = request.target() == "/dns-query" ? Answer(request.body()) : "";
      if (response.body().empty()) response.result(http::status::bad_request);
      response.prepare_payload();
      http::write(tls, response, ec);
      tls.shutdown(ec);
    }
  }
  asio::io_context io_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::vector<std::string> DnsServer::names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

std::string DnsServer::Answer(const std::string& query) {
  auto q = wire::ParseQuestion(query);
  if (!q) return "";
  {
    std::lock_guard lock(mutex_);
    names_.push_back(q->name);
  }
  std::vector<std::string> addresses;
  if (q->type == wire::kTypeA) addresses.push_back(std::string("\x7f\x00\x00\x01", 4));
  return wire::BuildResponse(query, *q, addresses, 60, 0);
}

std::unique_ptr<DnsServer> StartUdpDnsServer() { return std::make_unique<UdpDnsServer>(); }

std::unique_ptr<DnsServer> StartDohServer(const std::string& cert_file, const std::string& key_file) {
  return std::make_unique<DohServer>(cert_file, key_file);
}

}  // namespace pellora::testing
