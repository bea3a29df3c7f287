// The HTTP side of the mixed port on arbitrary messages, read as the inbound
// reads them: the framer takes the head and then the body as the bytes
// arrive, a few at a time; a request head goes through ParseProxyRequest and
// a response head through ForwardedResponseHead. Properties:
//   - the framer's head ends where HeadSize says, so the first request is
//     judged on the same bytes that are then forwarded;
//   - what the proxy sends on is a well-formed head whose fields are the
//     original's in order, less some, never the framing fields (Content-
//     Length, Transfer-Encoding, Host) and never the Connection or proxy
//     credentials fields;
//   - the receiver of the rewritten head frames the body that follows exactly
//     as the proxy did (where it ends, or that it is refused): a difference
//     would let one message be read as two;
//   - an absolute-URI request rewritten and written back in absolute form
//     parses to the same target and the same upstream head, and a CONNECT
//     target written back parses to the same target.
//
// Input: a flags byte (bit 0: a response; bit 1: the proxy closes the client
// connection after it; bit 2: the answer to a HEAD request), a byte giving
// how many bytes arrive at a time (0: all at once), then the message.

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxycore/inbound/http_framer.h"
#include "proxycore/inbound/http_request.h"
#include "proxycore/inbound/http_response_head.h"

namespace {

using namespace pellora::proxycore::inbound::http;
using Fields = std::vector<std::pair<std::string, std::string>>;

void Require(bool holds) {
  if (!holds) std::abort();
}

bool NameIs(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

// The head as ReadHead takes it, `step` bytes arriving at a time; nullopt
// when the framer refuses it or the message ends first.
template <bool kRequest>
std::optional<std::string_view> FrameHead(Framer<kRequest>& framer, std::string_view message, std::size_t step) {
  std::size_t used = 0, arrived = 0;
  while (!framer.is_header_done()) {
    if (used < arrived) {
      boost::system::error_code ec;
      used += framer.put(boost::asio::buffer(message.data() + used, arrived - used), ec);
      if (ec && ec != beast::http::error::need_more) return std::nullopt;
      if (!ec) continue;
    }
    if (arrived == message.size()) return std::nullopt;
    arrived = std::min(message.size(), arrived + step);
  }
  return message.substr(0, used);
}

// Where the body ends as CopyBody finds it, `step` bytes arriving at a time
// and the connection ending after `body`.
struct BodyEnd {
  enum { kEnded, kOpen, kRefused } state = kOpen;
  std::size_t size = 0;
  bool operator==(const BodyEnd&) const = default;
};

template <bool kRequest>
BodyEnd FrameBody(Framer<kRequest>& framer, std::string_view body, std::size_t step) {
  // At least 5 at a time: Boost 1.74's parser asserts, wrongly, that a
  // chunked body that starts with its last chunk is put again with 5 bytes
  // or more ("0\r\n", then "\r", then "\n" trips it). The assertion is in
  // debug builds only, and later Boost drops it (Beast pull request 2861).
  step = std::max<std::size_t>(step, 5);
  framer.eager(true);
  std::size_t used = 0, arrived = 0;
  while (!framer.is_done()) {
    if (used < arrived) {
      boost::system::error_code ec;
      std::size_t taken = framer.put(boost::asio::buffer(body.data() + used, arrived - used), ec);
      used += taken;
      if (ec && ec != beast::http::error::need_more) return {BodyEnd::kRefused, used};
      if (taken > 0) continue;
    }
    if (arrived == body.size()) {
      if (!framer.need_eof()) return {BodyEnd::kOpen, used};
      boost::system::error_code ec;
      framer.put_eof(ec);
      return {ec ? BodyEnd::kRefused : BodyEnd::kEnded, used};
    }
    arrived = std::min(body.size(), arrived + step);
  }
  return {BodyEnd::kEnded, used};
}

// `sent` is `original` less some fields, in the same order; every framing
// field stays and no Connection or proxy field goes on.
void RequireFieldsKept(const Fields& original, const Fields& sent) {
  auto next = original.begin();
  for (const auto& field : sent) {
    next = std::find(next, original.end(), field);
    Require(next != original.end());
    ++next;
    for (const char* never : {"connection", "proxy-connection", "proxy-authorization"}) {
      Require(!NameIs(field.first, never));
    }
  }
  for (const char* framing : {"content-length", "transfer-encoding", "host"}) {
    auto named = [framing](const auto& field) { return NameIs(field.first, framing); };
    Require(std::count_if(original.begin(), original.end(), named) == std::count_if(sent.begin(), sent.end(), named));
  }
}

// "host:port" with an IPv6 address (or anything holding a colon) in brackets.
std::string Authority(const pellora::net::Target& target) {
  bool bracket = target.host.find(':') != std::string::npos;
  return (bracket ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

void CheckWrittenBack(const ProxyRequest& request) {
  std::string_view head = request.upstream_head;
  std::string again;
  if (request.connect) {
    again = "CONNECT " + Authority(request.target) + " HTTP/1.1\r\n\r\n";
  } else {
    std::size_t target = head.find(' ') + 1;
    again =
        std::string(head.substr(0, target)) + "http://" + Authority(request.target) + std::string(head.substr(target));
  }
  auto reparsed = ParseProxyRequest(again);
  Require(reparsed && reparsed->connect == request.connect && reparsed->target.host == request.target.host &&
          reparsed->target.port == request.target.port && reparsed->upstream_head == request.upstream_head);
}

void CheckRequest(std::string_view message, std::size_t step) {
  RequestFramer framer;
  auto head = FrameHead(framer, message, step);
  if (!head) return;
  Require(HeadSize(message) == head->size());
  auto request = ParseProxyRequest(*head);
  if (!request) return;
  CheckWrittenBack(*request);
  if (request->connect) return;

  RequestFramer upstream;
  auto sent = FrameHead(upstream, request->upstream_head, request->upstream_head.size());
  Require(sent && sent->size() == request->upstream_head.size() && upstream.method() == framer.method());
  RequireFieldsKept(framer.fields(), upstream.fields());
  std::string_view body = message.substr(head->size());
  Require(FrameBody(framer, body, step) == FrameBody(upstream, body, step));
}

void CheckResponse(std::string_view message, std::size_t step, bool close, bool head_request) {
  ResponseFramer framer;
  framer.skip(head_request);
  auto head = FrameHead(framer, message, step);
  if (!head) return;
  auto forwarded = ForwardedResponseHead(framer, close);
  if (!forwarded) return;

  // A client need not share the proxy's limits on heads (64 KiB, 100
  // fields), which the added "Connection: close" and a space after each
  // colon can pass: the size limit is lifted, and a response at the field
  // limit is left out.
  if (close && framer.fields().size() == kFieldLimit) return;
  ResponseFramer client;
  client.skip(head_request);
  client.header_limit(std::numeric_limits<std::uint32_t>::max());
  auto sent = FrameHead(client, *forwarded, forwarded->size());
  Require(sent && sent->size() == forwarded->size() && sent->starts_with("HTTP/1.1 ") &&
          client.status() == framer.status());
  Fields fields = client.fields();
  if (close) {
    Require(!fields.empty() && fields.back() == Fields::value_type{"Connection", "close"} && !client.keep_alive());
    fields.pop_back();
  }
  RequireFieldsKept(framer.fields(), fields);
  std::string_view body = message.substr(head->size());
  Require(FrameBody(framer, body, step) == FrameBody(client, body, step));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view message(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t step = data[1] == 0 ? message.size() + 1 : data[1];
  if (data[0] & 1) {
    CheckResponse(message, step, data[0] & 2, data[0] & 4);
  } else {
    CheckRequest(message, step);
  }
  return 0;
}
