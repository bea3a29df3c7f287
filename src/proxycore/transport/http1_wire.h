#pragma once

// HTTP/1.1 messages as a client sees them (RFC 9112). Pure: no I/O.
//
//   request:  "METHOD target HTTP/1.1" CRLF, headers, CRLF, body framed by
//             Content-Length or as chunks
//   response: "HTTP/1.1 status reason" CRLF, headers, CRLF, body framed by
//             Transfer-Encoding chunked, Content-Length, or the connection's
//             end
//   chunk:    size in hex [";" extension] CRLF, that many bytes, CRLF; the
//             chunk of size 0 ends the body, followed by trailer lines and
//             an empty line

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::http1 {

// The head of a request to `host`; `headers` (with the body's framing:
// Content-Length or Transfer-Encoding) come after Host, in their map's
// order.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view host,
                        const std::map<std::string, std::string>& headers);

// Appends `payload` as one chunk; an empty payload is the last chunk.
void AppendChunk(std::string_view payload, std::string& out);

enum class BodyFraming { kNone, kLength, kChunked, kUntilClose };

struct ResponseHead {
  int status = 0;
  BodyFraming framing = BodyFraming::kNone;
  uint64_t content_length = 0;
  bool keep_alive = false;
};

// Parses a response head up to and including its empty line; nullopt when
// it is malformed.
std::optional<ResponseHead> ParseResponseHead(std::string_view head);

// Takes the body bytes out of a chunked body, which may arrive split at
// any point.
class ChunkedDecoder {
 public:
  enum class Status { kMore, kDone, kMalformed };

  // Consumes `bytes` up to the end of the body, appending the payload to
  // `out`; `consumed` tells how many bytes belonged to the body. After
  // kMalformed the decoder is unusable.
  Status Feed(std::string_view bytes, std::string& out, std::size_t& consumed);

 private:
  enum class Part { kSize, kData, kDataEnd, kTrailer, kDone, kBad };

  // Handles one complete line (without its CRLF) of the size or trailer
  // parts.
  void TakeLine(std::string_view line);

  Part part_ = Part::kSize;
  std::string line_;        // a size or trailer line still arriving
  uint64_t remaining_ = 0;  // bytes left in the current chunk
};

}  // namespace pellora::proxycore::transport::http1
