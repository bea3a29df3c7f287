#pragma once

// Finds where one HTTP/1.x message ends in a byte stream: Boost.Beast's
// parser reads the head and the body framing (Content-Length, chunked, or
// until the connection ends) and drops the body bytes, so the proxy can pass
// the raw bytes on unchanged. The head is limited to 64 KiB and 100 fields;
// a message with both Content-Length and Transfer-Encoding is refused, as
// the two ends could disagree on where it ends.

#include <boost/beast/http/basic_parser.hpp>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pellora::proxycore::inbound::http {

namespace beast = boost::beast;

inline constexpr std::size_t kHeadLimit = 64 * 1024;
inline constexpr std::size_t kFieldLimit = 100;

template <bool kRequest>
class Framer final : public beast::http::basic_parser<kRequest> {
 public:
  using string_view = beast::string_view;
  using error_code = boost::system::error_code;

  Framer() {
    this->header_limit(kHeadLimit);
    this->body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // Requests: the method.
  beast::http::verb method() const { return method_; }
  // Responses: the status line and the fields as received.
  int status() const { return status_; }
  const std::string& status_line() const { return status_line_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  void on_request_impl(beast::http::verb method, string_view, string_view, int, error_code&) override {
    method_ = method;
  }
  void on_response_impl(int code, string_view reason, int version, error_code&) override {
    status_ = code;
    // The code's three digits as the server wrote them: "044" passed on as
    // "44" would be a status line that no client reads.
    std::string digits = std::to_string(code);
    digits.insert(0, 3 - digits.size(), '0');
    status_line_ = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " + digits + " " +
                   std::string(reason);
  }
  void on_field_impl(beast::http::field f, string_view name, string_view value, error_code& ec) override {
    if (fields_.size() >= kFieldLimit) {
      ec = beast::http::error::header_limit;
      return;
    }
    has_length_ = has_length_ || f == beast::http::field::content_length;
    has_encoding_ = has_encoding_ || f == beast::http::field::transfer_encoding;
    fields_.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code& ec) override {
    if (has_length_ && has_encoding_) ec = beast::http::error::bad_transfer_encoding;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  beast::http::verb method_ = beast::http::verb::unknown;
  int status_ = 0;
  std::string status_line_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool has_length_ = false;
  bool has_encoding_ = false;
};

using RequestFramer = Framer<true>;
using ResponseFramer = Framer<false>;

}  // namespace pellora::proxycore::inbound::http
