#pragma once

// Reading and writing the big-endian integers and length-prefixed vectors
// of TLS messages. The reader never reads past its input: a short input
// turns it into a failed reader whose later reads give zeros and empty
// views, so a parser checks ok() once at the end.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::tls13 {

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

  uint32_t Uint(std::size_t width) {
    std::string_view bytes = Take(width);
    uint32_t value = 0;
    for (char c : bytes) value = value << 8 | static_cast<uint8_t>(c);
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
  uint32_t U24() { return Uint(3); }

  std::string_view Take(std::size_t size) {
    if (!ok_ || size > rest_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return out;
  }
  // A vector whose length comes first in `width` bytes.
  std::string_view Vector(std::size_t width) { return Take(Uint(width)); }

  bool ok() const { return ok_; }
  bool empty() const { return rest_.empty(); }
  // True when every byte was read and none was missing.
  bool done() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

inline void AppendUint(std::string& out, uint32_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) out.push_back(static_cast<char>(value >> (8 * (i - 1)) & 0xFF));
}
inline void AppendU16(std::string& out, uint16_t value) { AppendUint(out, value, 2); }

// `body` with its length in `width` bytes in front.
inline void AppendVector(std::string& out, std::string_view body, std::size_t width) {
  AppendUint(out, static_cast<uint32_t>(body.size()), width);
  out += body;
}

}  // namespace pellora::proxycore::transport::tls13
