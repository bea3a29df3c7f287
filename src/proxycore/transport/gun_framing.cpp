#include "proxycore/transport/gun_framing.h"

namespace pellora::proxycore::transport::gun {

namespace {

constexpr std::size_t kPrefix = 5;
// Bound for one message: far above what peers send (a few tens of KiB),
// low enough that a hostile length cannot make us buffer without end.
constexpr uint32_t kMaxMessage = 4 * 1024 * 1024;

void AppendVarint(uint64_t value, std::string& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::size_t VarintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Reads a varint at `pos`; false when truncated or longer than 10 bytes.
bool ReadVarint(std::string_view bytes, std::size_t& pos, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && pos < bytes.size(); shift += 7) {
    auto byte = static_cast<uint8_t>(bytes[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

void AppendFrame(std::string_view payload, std::string& out) {
  uint64_t body = 1 + VarintSize(payload.size()) + payload.size();
  out.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((body >> shift) & 0xFF));
  out.push_back(0x0A);
  AppendVarint(payload.size(), out);
  out.append(payload);
}

bool Decoder::Feed(std::string_view bytes, std::string& out) {
  pending_.append(bytes);
  std::size_t pos = 0;
  while (pending_.size() - pos >= kPrefix) {
    if (pending_[pos] != 0) return false;  // compressed messages are never negotiated
    uint32_t length = 0;
    for (int i = 1; i <= 4; ++i) length = (length << 8) | static_cast<uint8_t>(pending_[pos + i]);
    if (length > kMaxMessage) return false;
    if (pending_.size() - pos - kPrefix < length) break;
    if (!DecodeMessage(std::string_view(pending_).substr(pos + kPrefix, length), out)) return false;
    pos += kPrefix + length;
  }
  pending_.erase(0, pos);
  return true;
}

bool Decoder::DecodeMessage(std::string_view message, std::string& out) {
  std::size_t pos = 0;
  while (pos < message.size()) {
    uint64_t key = 0;
    if (!ReadVarint(message, pos, key)) return false;
    uint64_t value = 0;
    switch (key & 7) {
      case 0:
        if (!ReadVarint(message, pos, value)) return false;
        break;
      case 2:
        if (!ReadVarint(message, pos, value) || value > message.size() - pos) return false;
        if (key >> 3 == 1) out.append(message.substr(pos, value));
        pos += value;
        break;
      case 1:
        if (message.size() - pos < 8) return false;
        pos += 8;
        break;
      case 5:
        if (message.size() - pos < 4) return false;
        pos += 4;
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string TunPath(std::string_view service_name) {
  std::string path = "/";
  path += service_name.empty() ? std::string_view("GunService") : service_name;
  path += "/Tun";
  return path;
}

}  // namespace pellora::proxycore::transport::gun
