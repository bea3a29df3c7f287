#pragma once

// The VMess AEAD key derivation: HMAC-SHA256 keyed "VMess AEAD KDF", with
// each path element adding one HMAC layer that uses the layer below as its
// hash function (block size 64, output 32 bytes).

#include <initializer_list>
#include <string>
#include <string_view>

namespace pellora::proxycore::outbound::vmess {

std::string Kdf(std::string_view key, std::initializer_list<std::string_view> path);
// The first 16 bytes of Kdf.
std::string Kdf16(std::string_view key, std::initializer_list<std::string_view> path);

}  // namespace pellora::proxycore::outbound::vmess
