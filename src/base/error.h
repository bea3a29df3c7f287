#pragma once

// Errors are values. An Error carries either a fixed text chosen by the
// operation that failed ("backend transport failed") or a system error passed
// up unchanged. Callers test for presence and, where their contract says so,
// replace the text with their own; nothing parses error texts.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace pellora {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A system error; its text is the system's own message.
  static Error System(std::error_code code) {
    Error e(code.message());
    e.code_ = code;
    return e;
  }
  static Error FromErrno(int err) { return System(std::error_code(err, std::generic_category())); }

  const std::string& text() const { return text_; }
  // Set only for system errors.
  std::error_code code() const { return code_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  std::error_code code_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Fail("text") is what an operation returns to fail with a fixed text.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace pellora
