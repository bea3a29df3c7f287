#include "backend/url.h"

#include <curl/curl.h>

#include <memory>

namespace pellora::backend {
namespace {

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part's text, or nullopt when the URL has none (or it cannot be given
// with these flags).
std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "%" starts an escape of two hex digits.
bool ValidEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// ASCII control characters (NUL among them) never belong in a URL.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<URL> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u || HasControlCharacter(text)) return std::nullopt;
  const std::string input(text);
  if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  auto scheme = Part(u.get(), CURLUPART_SCHEME);
  auto host = Part(u.get(), CURLUPART_HOST);
  auto path = Part(u.get(), CURLUPART_PATH);
  auto decoded = Part(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!scheme || !host || host->empty() || !path || !decoded || !ValidEscapes(*path)) return std::nullopt;
  URL url;
  url.scheme = *scheme;
  url.host = *host;
  url.port = Part(u.get(), CURLUPART_PORT).value_or("");
  url.path = *path;
  url.decoded_path = *decoded;
  url.has_user_info = Part(u.get(), CURLUPART_USER).has_value() || Part(u.get(), CURLUPART_PASSWORD).has_value();
  url.has_query = Part(u.get(), CURLUPART_QUERY).has_value();
  url.has_fragment = Part(u.get(), CURLUPART_FRAGMENT).has_value();
  return url;
}

}  // namespace pellora::backend
