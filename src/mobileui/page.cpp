#include "mobileui/page.h"

#include "base/base64.h"
#include "base/fatal.h"
#include "mobileui/embedded_assets.h"

namespace pellora::mobileui {
namespace {

std::string_view Required(std::string_view name) {
  auto asset = Asset(name);
  if (!asset) Fatal(kResourceMissing);
  return *asset;
}

}  // namespace

std::optional<std::string_view> Asset(std::string_view name) {
  for (const EmbeddedFile& file : kEmbeddedFiles) {
    if (file.name == name) return file.bytes;
  }
  return std::nullopt;
}

std::string ReplaceOnce(std::string_view text, const std::map<std::string, std::string, std::less<>>& replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::pair<const std::string, std::string>* match = nullptr;
    for (const auto& entry : replacements) {
      if (text.substr(i).starts_with(entry.first) && (match == nullptr || entry.first.size() > match->first.size())) {
        match = &entry;
      }
    }
    if (match == nullptr) {
      out += text[i++];
    } else {
      out += match->second;
      i += match->first.size();
    }
  }
  return out;
}

std::string HTML() {
  const std::string_view index = Required("index.html");
  const auto font = Asset("Roboto.ttf");
  return ReplaceOnce(index, {{"__FONT__", font ? Base64Encode(*font) : ""},
                             {"__CSS__", std::string(Required("style.css"))},
                             {"__ICONS__", std::string(Required("icons.json"))},
                             {"__STARS__", std::string(Required("stars.json"))},
                             {"__FIELD__", std::string(Required("field.js"))},
                             {"__APP__", std::string(Required("app.js"))}});
}

}  // namespace pellora::mobileui
