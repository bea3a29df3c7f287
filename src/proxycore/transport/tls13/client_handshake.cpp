#include "proxycore/transport/tls13/client_handshake.h"

#include <openssl/crypto.h>

#include "base/token.h"
#include "net/deadline.h"
#include "net/dial.h"
#include "proxycore/transport/tls13/certificate_check.h"
#include "proxycore/transport/tls13/client_hello.h"
#include "proxycore/transport/tls13/errors.h"
#include "proxycore/transport/tls13/key_schedule.h"
#include "proxycore/transport/tls13/key_share.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

constexpr uint16_t kTls13 = 0x0304;

uint32_t UnixTime() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One handshake from the hello to our Finished.
class ClientHandshake {
 public:
  ClientHandshake(RecordChannel& channel, const ClientSettings& settings) : channel_(channel), settings_(settings) {}

  asio::awaitable<std::string> Run(error_code& ec) {
    co_await SendHello(ec);
    if (!ec) co_await ReadServerHello(ec);
    if (!ec) co_await ReadServerFlight(ec);
    if (!ec) co_await SendFinished(ec);
    co_return alpn_;
  }

 private:
  asio::awaitable<void> SendHello(error_code& ec) {
    // A REALITY hello is built with a zero session id, then sealed.
    std::string session_id = settings_.reality ? std::string(32, '\0') : RandomBytes(32);
    HelloParams params{settings_.server_name, settings_.alpn, RandomBytes(32), session_id, {}};
    for (uint16_t group : settings_.shape->key_share_groups) {
      if (auto share = KeyShare::Generate(group)) {
        params.key_shares.emplace_back(group, share->public_key());
        shares_.push_back(std::move(*share));
      }
    }
    std::string hello = BuildClientHello(*settings_.shape, params);
    session_id_ = params.session_id;
    if (settings_.reality) {
      auto x25519 = std::find_if(shares_.begin(), shares_.end(),
                                 [](const KeyShare& share) { return share.group() == kGroupX25519; });
      if (x25519 != shares_.end()) auth_key_ = RealityAuthKey(*x25519, *settings_.reality, params.random);
      if (auth_key_.empty()) {
        ec = Errc::kUnsupported;
        co_return;
      }
      session_id_ = SealRealitySessionId(hello, auth_key_, *settings_.reality, UnixTime());
    }
    transcript_.Add(hello);
    std::string record;
    // Browsers send their first record with the TLS 1.0 version number.
    AppendPlainRecord(kHandshake, hello, record, 0x0301);
    co_await channel_.WriteRaw(record, ec);
  }

  // The next handshake message, across as many records as it takes. The
  // one compatibility ChangeCipherSpec a server may send is skipped.
  asio::awaitable<std::optional<HandshakeMessage>> ReadMessage(error_code& ec) {
    for (;;) {
      bool malformed = false;
      if (auto message = messages_.Next(malformed)) co_return message;
      if (malformed) {
        ec = Errc::kMalformed;
        co_return std::nullopt;
      }
      uint8_t type = 0;
      std::string content;
      co_await channel_.ReadRecord(type, content, ec);
      if (ec) co_return std::nullopt;
      if (type == kChangeCipherSpec && !seen_change_cipher_spec_ && content == "\x01") {
        seen_change_cipher_spec_ = true;
        continue;
      }
      if (type != kHandshake) {
        ec = type == kAlert ? Errc::kAlert : Errc::kUnexpectedMessage;
        co_return std::nullopt;
      }
      messages_.Add(content);
    }
  }

  asio::awaitable<void> ReadServerHello(error_code& ec) {
    auto message = co_await ReadMessage(ec);
    if (ec) co_return;
    auto hello = message->type == kServerHelloType ? ParseServerHello(message->body) : std::nullopt;
    if (!hello) {
      ec = Errc::kMalformed;
      co_return;
    }
    auto suite = FindCipherSuite(hello->cipher_suite);
    const KeyShare* share = nullptr;
    for (const auto& candidate : shares_) {
      if (candidate.group() == hello->key_share_group) share = &candidate;
    }
    if (hello->hello_retry || hello->version != kTls13 || !suite || !Offered(hello->cipher_suite) || !share) {
      ec = Errc::kUnsupported;
      co_return;
    }
    if (hello->session_id != session_id_) {
      ec = Errc::kMalformed;
      co_return;
    }
    auto shared = share->Agree(hello->key_share);
    // Records may not mix the plaintext hello with what follows it.
    if (!shared || !messages_.empty()) {
      ec = Errc::kMalformed;
      co_return;
    }
    suite_ = *suite;
    transcript_.Start(suite_.md);
    transcript_.Add(message->whole);
    secrets_ = DeriveHandshakeSecrets(suite_, *shared, transcript_.Hash());
    channel_.ProtectReads(suite_, secrets_.server);
  }

  bool Offered(uint16_t suite) const {
    const auto& offered = settings_.shape->cipher_suites;
    return std::find(offered.begin(), offered.end(), suite) != offered.end();
  }

  // EncryptedExtensions, Certificate, CertificateVerify, Finished.
  asio::awaitable<void> ReadServerFlight(error_code& ec) {
    auto extensions = co_await ReadExpected(kEncryptedExtensionsType, ec);
    if (ec) co_return;
    auto alpn = ParseEncryptedExtensions(extensions);
    if (!alpn) {
      ec = Errc::kMalformed;
      co_return;
    }
    alpn_ = *alpn;
    auto certificate = co_await ReadExpected(kCertificateType, ec);
    if (ec) co_return;
    auto chain = ParseCertificate(certificate);
    if (!chain) {
      ec = Errc::kMalformed;
      co_return;
    }
    if (settings_.reality) {
      // Another certificate is the real site's: stop before our Finished.
      if (!IsRealityCertificate(auth_key_, (*chain)[0])) {
        ec = Errc::kServerNotAuthenticated;
        co_return;
      }
    } else if (!settings_.skip_verify && !VerifyChain(*chain)) {
      ec = Errc::kCertificateRefused;
      co_return;
    }
    std::string signed_hash = transcript_.Hash();
    auto verify_body = co_await ReadExpected(kCertificateVerifyType, ec);
    if (ec) co_return;
    auto verify = ParseCertificateVerify(verify_body);
    if (!verify || !VerifyServerSignature((*chain)[0], verify->scheme, verify->signature, signed_hash)) {
      ec = Errc::kBadSignature;
      co_return;
    }
    std::string expected = FinishedMac(suite_, secrets_.server, transcript_.Hash());
    auto finished = co_await ReadExpected(kFinishedType, ec);
    if (ec) co_return;
    if (!SameBytes(finished, expected) || !messages_.empty()) ec = Errc::kBadFinished;
  }

  // The body of the next message, which must be of `type`; added to the
  // transcript.
  asio::awaitable<std::string> ReadExpected(uint8_t type, error_code& ec) {
    auto message = co_await ReadMessage(ec);
    if (ec) co_return std::string();
    if (message->type != type) {
      // A server that asks for a client certificate gets none: we have none.
      ec = message->type == kCertificateRequestType || message->type == kCompressedCertificateType
               ? Errc::kUnsupported
               : Errc::kUnexpectedMessage;
      co_return std::string();
    }
    transcript_.Add(message->whole);
    co_return std::move(message->body);
  }

  bool VerifyChain(const std::vector<std::string>& chain) const {
    SSL_CTX* context = settings_.trust->native_handle();
    return VerifyCertificateChain(SSL_CTX_get_cert_store(context), SSL_CTX_get0_param(context), chain,
                                  settings_.server_name);
  }

  asio::awaitable<void> SendFinished(error_code& ec) {
    ApplicationSecrets application = DeriveApplicationSecrets(suite_, secrets_.master, transcript_.Hash());
    std::string finished{static_cast<char>(kFinishedType), 0, 0, static_cast<char>(suite_.hash_size())};
    finished += FinishedMac(suite_, secrets_.client, transcript_.Hash());
    std::string out;
    AppendPlainRecord(kChangeCipherSpec, "\x01", out);
    co_await channel_.WriteRaw(out, ec);
    if (ec) co_return;
    channel_.ProtectWrites(suite_, secrets_.client);
    co_await channel_.WriteRecords(kHandshake, finished, ec);
    if (ec) co_return;
    channel_.ProtectReads(suite_, application.server);
    channel_.ProtectWrites(suite_, application.client);
  }

  RecordChannel& channel_;
  const ClientSettings& settings_;
  std::vector<KeyShare> shares_;
  std::string session_id_;
  std::string auth_key_;  // REALITY only
  Transcript transcript_;
  HandshakeBuffer messages_;
  bool seen_change_cipher_spec_ = false;
  CipherSuite suite_;
  HandshakeSecrets secrets_;
  std::string alpn_;
};

}  // namespace

asio::awaitable<std::unique_ptr<Tls13Stream>> HandshakeTls13(std::unique_ptr<net::Stream> inner,
                                                             const ClientSettings& settings, error_code& ec) {
  auto channel = std::make_unique<RecordChannel>(std::move(inner));
  auto executor = co_await asio::this_coro::executor;
  net::Stream& stream = channel->inner();
  net::Deadline deadline(executor, net::kHandshakeTimeout, [&stream] { stream.Close(); });
  ClientHandshake handshake(*channel, settings);
  std::string alpn = co_await handshake.Run(ec);
  deadline.Disarm();
  if (deadline.expired()) ec = asio::error::timed_out;
  if (ec) {
    stream.Close();
    co_return nullptr;
  }
  co_return std::make_unique<Tls13Stream>(std::move(channel), std::move(alpn));
}

}  // namespace pellora::proxycore::transport::tls13
