#include "proxycore/transport/ws_frame.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/base64.h"
#include "base/fatal.h"

namespace pellora::proxycore::transport::ws {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

uint64_t BigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (char c : bytes) value = value << 8 | static_cast<uint8_t>(c);
  return value;
}

}  // namespace

void AppendClientHead(Opcode opcode, uint64_t payload_size, const MaskKey& key, std::string& out) {
  out.push_back(static_cast<char>(0x80 | opcode));
  int length_bytes = 0;
  if (payload_size < 126) {
    out.push_back(static_cast<char>(0x80 | payload_size));
  } else if (payload_size <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    length_bytes = 2;
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    length_bytes = 8;
  }
  for (int i = length_bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(payload_size >> (8 * i)));
  out.append(key.data(), key.size());
}

void Mask(char* data, std::size_t size, const MaskKey& key, std::size_t offset) {
  // Eight bytes at a time: the key repeats every four bytes.
  char rotated[8];
  for (std::size_t i = 0; i < 8; ++i) rotated[i] = key[(offset + i) % 4];
  uint64_t wide;
  std::memcpy(&wide, rotated, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    word ^= wide;
    std::memcpy(data + i, &word, 8);
  }
  for (; i < size; ++i) data[i] ^= rotated[i % 8];
}

std::string AcceptValue(std::string_view key) {
  std::string text = std::string(key) + std::string(kAcceptGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) Fatal("sha1 failed");
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

ServerFrameDecoder::Result ServerFrameDecoder::Decode(char* data, std::size_t size) {
  Result result;
  std::size_t pos = 0;
  while (pos < size && !closed_) {
    if (remaining_ > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(remaining_, size - pos));
      std::memmove(data + result.payload, data + pos, n);
      result.payload += n;
      pos += n;
      remaining_ -= n;
      continue;
    }
    std::string_view rest(data + pos, size - pos);
    if (rest.size() < 2) break;
    const auto first = static_cast<uint8_t>(rest[0]);
    const auto second = static_cast<uint8_t>(rest[1]);
    const uint8_t opcode = first & 0x0F;
    const bool control = (opcode & 0x08) != 0;
    uint64_t length = second & 0x7F;
    std::size_t head = 2;
    if (length == 126) {
      head = 4;
    } else if (length == 127) {
      head = 10;
    }
    if (rest.size() < head) break;
    if (head > 2) length = BigEndian(rest.substr(2, head - 2));
    const bool final_frame = (first & 0x80) != 0;
    if ((first & 0x70) != 0 || (second & 0x80) != 0 || (length >> 63) != 0 || (!control && opcode > kBinary) ||
        (control && (opcode > kPong || !final_frame || length > 125))) {
      result.bad = true;
      break;
    }
    if (!control) {
      pos += head;
      remaining_ = length;
      continue;
    }
    if (rest.size() < head + length) break;
    std::string_view payload = rest.substr(head, length);
    if (opcode == kClose) {
      closed_ = true;
      close_payload_ = payload;
    } else if (opcode == kPing) {
      ping_waiting_ = true;
      ping_payload_ = payload;
    }
    pos += head + length;
  }
  result.consumed = pos;
  return result;
}

bool ServerFrameDecoder::TakePing(std::string& payload) {
  if (!ping_waiting_) return false;
  ping_waiting_ = false;
  payload = std::move(ping_payload_);
  return true;
}

}  // namespace pellora::proxycore::transport::ws
