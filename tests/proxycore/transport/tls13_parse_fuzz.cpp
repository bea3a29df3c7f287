// The parsers of our TLS 1.3 client that read what a server sends: record
// headers, the handshake message buffer fed in arbitrary pieces, every
// server handshake message, and the opening of a protected record under a
// fixed key. The first byte picks the split size and the record key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxycore/transport/tls13/client_hello.h"
#include "proxycore/transport/tls13/record_layer.h"
#include "proxycore/transport/tls13/server_messages.h"

using namespace pellora::proxycore::transport::tls13;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool malformed = false;
  if (auto header = ParseRecordHeader(bytes, malformed)) {
    if (header->length > kMaxCiphertext) __builtin_trap();
  }
  ParseServerHello(bytes);
  ParseEncryptedExtensions(bytes);
  if (auto chain = ParseCertificate(bytes)) {
    for (const auto& der : *chain) {
      if (der.empty() || der.size() > size) __builtin_trap();
    }
  }
  ParseCertificateVerify(bytes);
  ParseKeyUpdate(bytes);
  ParseClientHello(bytes);

  HandshakeBuffer buffer;
  std::size_t step = size > 0 ? (data[0] % 23) + 1 : 1;
  std::size_t taken = 0;
  for (std::size_t pos = 0; pos < size; pos += step) {
    buffer.Add(bytes.substr(pos, step));
    while (auto message = buffer.Next(malformed)) taken += message->whole.size();
    if (malformed) break;
  }
  if (taken > size) __builtin_trap();

  if (size >= kRecordHeaderSize) {
    auto suite = FindCipherSuite(static_cast<uint16_t>(0x1301 + (data[0] % 3)));
    RecordProtection protection(*suite, std::string(suite->hash_size(), 's'));
    std::string out;
    uint8_t type = 0;
    protection.Open(bytes.substr(0, kRecordHeaderSize), bytes.substr(kRecordHeaderSize), out, type);
    if (out.size() > size) __builtin_trap();
  }
  return 0;
}
