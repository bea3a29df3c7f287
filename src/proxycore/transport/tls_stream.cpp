#include "proxycore/transport/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/deadline.h"
#include "net/dial.h"

namespace pellora::proxycore::transport {

namespace {}  // namespace

asio::awaitable<TlsConnection> HandshakeTls(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket,
                                            const std::string& server_name, error_code& ec) {
  auto executor = socket.get_executor();
  TlsConnection connection{context, std::make_unique<TlsSocket>(std::move(socket), *context)};
  SetTlsPeerName(connection.socket->native_handle(), server_name);
  TlsSocket& tls = *connection.socket;
  net::Deadline deadline(executor, net::kHandshakeTimeout, [&tls] {
    error_code ignored;
    tls.lowest_layer().close(ignored);
  });
  co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  deadline.Disarm();
  if (deadline.expired()) ec = asio::error::timed_out;
  co_return connection;
}

std::string NegotiatedAlpn(TlsSocket& socket) {
  const unsigned char* data = nullptr;
  unsigned size = 0;
  SSL_get0_alpn_selected(socket.native_handle(), &data, &size);
  return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

namespace {

// Decrypts records that have already arrived into `buffer`, without I/O:
// the bytes the socket delivered are in the connection's memory BIO. Stops
// at a record that is not complete yet or at any error, which the next read
// through Asio reports (OpenSSL keeps it).
std::size_t ReadArrivedRecords(SSL* ssl, asio::mutable_buffer buffer) {
  std::size_t total = 0;
  while (total < buffer.size() && (SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0)) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl, static_cast<char*>(buffer.data()) + total, buffer.size() - total, &n) != 1) {
      ERR_clear_error();
      break;
    }
    total += n;
  }
  return total;
}

}  // namespace

asio::awaitable<std::size_t> TlsStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  std::size_t n = co_await connection_.socket->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  // A peer that closes TCP without close_notify has still ended the stream.
  if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
  if (ec) co_return 0;
  // Servers often send small records; one relay write per record would
  // cost a system call each.
  co_return n + ReadArrivedRecords(connection_.socket->native_handle(), buffer + n);
}

asio::awaitable<void> TlsStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  co_await asio::async_write(*connection_.socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TlsStream::ShutdownWrite(error_code& ec) {
  ec = {};
  co_return;
}

void TlsStream::Close() {
  error_code ignored;
  connection_.socket->lowest_layer().close(ignored);
}

}  // namespace pellora::proxycore::transport
