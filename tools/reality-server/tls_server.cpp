#include "tls_server.h"

#include "base/token.h"
#include "proxycore/transport/tls13/byte_reader.h"
#include "proxycore/transport/tls13/client_hello.h"
#include "proxycore/transport/tls13/errors.h"
#include "proxycore/transport/tls13/key_schedule.h"
#include "proxycore/transport/tls13/key_share.h"
#include "proxycore/transport/tls13/record_channel.h"
#include "proxycore/transport/tls13/server_messages.h"
#include "proxycore/transport/tls13/tls13_stream.h"

namespace pellora::tools {

using namespace proxycore::transport::tls13;

namespace {

std::string Message(uint8_t type, std::string_view body) {
  std::string out(1, static_cast<char>(type));
  AppendVector(out, body, 3);
  return out;
}

std::optional<CipherSuite> PickSuite(const ParsedClientHello& hello) {
  for (uint16_t id : hello.cipher_suites) {
    if (auto suite = FindCipherSuite(id)) return suite;
  }
  return std::nullopt;
}

std::string ServerHelloMessage(const ParsedClientHello& hello, uint16_t suite, const std::string& share) {
  std::string body;
  AppendU16(body, 0x0303);
  body += RandomBytes(32);
  AppendVector(body, hello.session_id, 1);
  AppendU16(body, suite);
  body.push_back('\0');
  std::string extensions;
  AppendU16(extensions, 0x002b);
  AppendVector(extensions, "\x03\x04", 2);
  std::string key_share;
  AppendU16(key_share, kGroupX25519);
  AppendVector(key_share, share, 2);
  AppendU16(extensions, 0x0033);
  AppendVector(extensions, key_share, 2);
  AppendVector(body, extensions, 2);
  return Message(kServerHelloType, body);
}

// The CertificateVerify body: Ed25519, or ECDSA P-256 with SHA-256.
std::string CertificateVerifyBody(EVP_PKEY* key, const std::string& transcript_hash) {
  std::string content(64, ' ');
  content += "TLS 1.3, server CertificateVerify";
  content.push_back('\0');
  content += transcript_hash;
  const bool ed25519 = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  std::size_t size = signature.size();
  EVP_DigestSignInit(ctx.get(), nullptr, ed25519 ? nullptr : EVP_sha256(), nullptr, key);
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(content.data()), content.size());
  signature.resize(size);
  std::string body;
  AppendU16(body, ed25519 ? 0x0807 : 0x0403);
  AppendVector(body, signature, 2);
  return body;
}

// Reads the client's Finished (after its compatibility ChangeCipherSpec).
asio::awaitable<std::string> ReadClientFinished(RecordChannel& channel, error_code& ec) {
  HandshakeBuffer messages;
  for (int records = 0; records < 8; ++records) {
    bool malformed = false;
    if (auto message = messages.Next(malformed)) {
      if (message->type != kFinishedType) ec = Errc::kUnexpectedMessage;
      co_return message->body;
    }
    uint8_t type = 0;
    std::string content;
    co_await channel.ReadRecord(type, content, ec);
    if (ec) co_return std::string();
    if (type == kChangeCipherSpec) continue;
    if (type != kHandshake) break;
    messages.Add(content);
  }
  ec = Errc::kUnexpectedMessage;
  co_return std::string();
}

}  // namespace

asio::awaitable<std::unique_ptr<Tls13Stream>> AcceptTls13(std::unique_ptr<net::Stream> tcp, const std::string& hello,
                                                          const std::string& certificate_der, EVP_PKEY* signing_key,
                                                          error_code& ec) {
  auto parsed = ParseClientHello(hello);
  auto suite = parsed ? PickSuite(*parsed) : std::nullopt;
  auto client_share = parsed ? FindKeyShare(*parsed, kGroupX25519) : std::nullopt;
  auto own_share = KeyShare::Generate(kGroupX25519);
  auto shared = client_share ? own_share->Agree(*client_share) : std::nullopt;
  if (!suite || !shared) {
    ec = Errc::kUnsupported;
    co_return nullptr;
  }
  Transcript transcript;
  transcript.Start(suite->md);
  transcript.Add(hello);
  std::string server_hello = ServerHelloMessage(*parsed, suite->id, own_share->public_key());
  transcript.Add(server_hello);
  HandshakeSecrets secrets = DeriveHandshakeSecrets(*suite, *shared, transcript.Hash());

  auto channel = std::make_unique<RecordChannel>(std::move(tcp));
  std::string plain;
  AppendPlainRecord(kHandshake, server_hello, plain);
  AppendPlainRecord(kChangeCipherSpec, "\x01", plain);
  co_await channel->WriteRaw(plain, ec);
  if (ec) co_return nullptr;
  channel->ProtectWrites(*suite, secrets.server);
  channel->ProtectReads(*suite, secrets.client);

  std::string flight = Message(kEncryptedExtensionsType, std::string(2, '\0'));
  std::string entry;
  AppendVector(entry, certificate_der, 3);
  AppendVector(entry, "", 2);
  std::string certificate(1, '\0');
  AppendVector(certificate, entry, 3);
  flight += Message(kCertificateType, certificate);
  transcript.Add(flight);
  std::string verify_message = Message(kCertificateVerifyType, CertificateVerifyBody(signing_key, transcript.Hash()));
  transcript.Add(verify_message);
  flight += verify_message;
  std::string finished = Message(kFinishedType, FinishedMac(*suite, secrets.server, transcript.Hash()));
  transcript.Add(finished);
  flight += finished;
  co_await channel->WriteRecords(kHandshake, flight, ec);
  if (ec) co_return nullptr;

  ApplicationSecrets application = DeriveApplicationSecrets(*suite, secrets.master, transcript.Hash());
  std::string expected = FinishedMac(*suite, secrets.client, transcript.Hash());
  std::string client_finished = co_await ReadClientFinished(*channel, ec);
  if (!ec && client_finished != expected) ec = Errc::kBadFinished;
  if (ec) co_return nullptr;
  channel->ProtectReads(*suite, application.client);
  channel->ProtectWrites(*suite, application.server);
  co_return std::make_unique<Tls13Stream>(std::move(channel), std::string());
}

}  // namespace pellora::tools
