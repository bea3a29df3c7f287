// The HTTP/1.1 parsers of the xhttp layer that read what a server sends:
// the response head, and a chunked body, decoded once whole and once in
// pieces whose size the first byte picks: both must give the same bytes
// and the same end, whatever the split.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxycore/transport/http1_wire.h"

using namespace pellora::proxycore::transport::http1;

namespace {

struct Decoded {
  ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
  std::string payload;
  std::size_t consumed = 0;
};

Decoded Decode(std::string_view bytes, std::size_t step) {
  ChunkedDecoder decoder;
  Decoded result;
  for (std::size_t pos = 0; pos < bytes.size() && result.status == ChunkedDecoder::Status::kMore; pos += step) {
    std::string_view piece = bytes.substr(pos, step);
    std::size_t consumed = 0;
    result.status = decoder.Feed(piece, result.payload, consumed);
    if (consumed > piece.size()) __builtin_trap();
    result.consumed += consumed;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto end = bytes.find("\r\n\r\n"); end != std::string_view::npos) ParseResponseHead(bytes.substr(0, end + 4));

  const Decoded whole = Decode(bytes, size > 0 ? size : 1);
  const Decoded pieces = Decode(bytes, size > 0 ? (data[0] % 17) + 1 : 1);
  if (whole.payload.size() > whole.consumed) __builtin_trap();
  if (whole.status != ChunkedDecoder::Status::kMalformed &&
      (pieces.status != whole.status || pieces.payload != whole.payload || pieces.consumed != whole.consumed)) {
    __builtin_trap();
  }
  return 0;
}
