#include "proxycore/transport/http1_wire.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "net/asio.h"

namespace pellora::proxycore::transport::http1 {

namespace {

namespace http = boost::beast::http;

// A size or trailer line longer than this is refused: real ones are a few
// bytes, and the bound keeps a hostile server from growing line_ forever.
constexpr std::size_t kMaxLine = 1024;
// At most 15 hex digits: a size that fits far below 2^64.
constexpr std::size_t kMaxSizeDigits = 15;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RequestHead(std::string_view method, std::string_view target, std::string_view host,
                        const std::map<std::string, std::string>& headers) {
  std::string head;
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
  for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  return head;
}

void AppendChunk(std::string_view payload, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string size;
  std::size_t n = payload.size();
  do {
    size.insert(size.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  out.append(size).append("\r\n").append(payload).append("\r\n");
}

std::optional<ResponseHead> ParseResponseHead(std::string_view head) {
  http::response_parser<http::empty_body> parser;
  parser.eager(false);
  error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if ((ec && ec != http::error::need_more) || !parser.is_header_done()) return std::nullopt;
  const auto& response = parser.get();
  ResponseHead result;
  result.status = static_cast<int>(response.result_int());
  result.keep_alive = response.keep_alive();
  if (parser.chunked()) {
    result.framing = BodyFraming::kChunked;
  } else if (auto length = parser.content_length()) {
    result.framing = *length > 0 ? BodyFraming::kLength : BodyFraming::kNone;
    result.content_length = *length;
  } else if (result.status == 204 || result.status == 304 || result.status / 100 == 1) {
    result.framing = BodyFraming::kNone;
  } else {
    result.framing = BodyFraming::kUntilClose;
    result.keep_alive = false;
  }
  return result;
}

void ChunkedDecoder::TakeLine(std::string_view line) {
  if (part_ == Part::kTrailer) {
    if (line.empty()) part_ = Part::kDone;
    return;
  }
  std::size_t digits = 0;
  uint64_t size = 0;
  while (digits < line.size() && digits <= kMaxSizeDigits && HexValue(line[digits]) >= 0) {
    size = size * 16 + static_cast<uint64_t>(HexValue(line[digits]));
    ++digits;
  }
  const bool extension_or_end =
      digits == line.size() || line[digits] == ';' || line[digits] == ' ' || line[digits] == '\t';
  if (digits == 0 || digits > kMaxSizeDigits || !extension_or_end) {
    part_ = Part::kBad;
    return;
  }
  remaining_ = size;
  part_ = size == 0 ? Part::kTrailer : Part::kData;
}

ChunkedDecoder::Status ChunkedDecoder::Feed(std::string_view bytes, std::string& out, std::size_t& consumed) {
  std::size_t pos = 0;
  while (pos < bytes.size() && part_ != Part::kDone && part_ != Part::kBad) {
    if (part_ == Part::kData) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(remaining_, bytes.size() - pos));
      out.append(bytes.substr(pos, n));
      pos += n;
      remaining_ -= n;
      if (remaining_ == 0) part_ = Part::kDataEnd;
      continue;
    }
    char c = bytes[pos++];
    line_.push_back(c);
    if (part_ == Part::kDataEnd) {
      // The CRLF behind a chunk's bytes, and nothing else.
      if (line_ == "\r\n") {
        line_.clear();
        part_ = Part::kSize;
      } else if (line_ != "\r") {
        part_ = Part::kBad;
      }
      continue;
    }
    if (line_.size() > kMaxLine) {
      part_ = Part::kBad;
    } else if (line_.ends_with("\r\n")) {
      std::string line = std::move(line_);
      line_.clear();
      TakeLine(std::string_view(line).substr(0, line.size() - 2));
    }
  }
  consumed = pos;
  if (part_ == Part::kBad) return Status::kMalformed;
  return part_ == Part::kDone ? Status::kDone : Status::kMore;
}

}  // namespace pellora::proxycore::transport::http1
