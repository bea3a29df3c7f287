#pragma once

// The page: one self-contained HTML document assembled from the assets
// compiled into the program. Its font, styles, icon and star tables and both
// scripts are inlined, and its content-security policy allows no request at
// all; it reaches the program only through the window's bound functions.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::mobileui {

inline constexpr const char* kResourceMissing = "embedded UI resource missing";

// The asset compiled in under `name` ("index.html", "Roboto.ttf", ...).
std::optional<std::string_view> Asset(std::string_view name);

// `text` with every occurrence of each key of `replacements` replaced by its
// value, in one pass: inserted texts are not scanned again. Where two keys
// start at the same place, the longer one wins.
std::string ReplaceOnce(std::string_view text, const std::map<std::string, std::string, std::less<>>& replacements);

// The assembled document: index.html with its placeholders __FONT__ (the
// font in Base64), __CSS__, __ICONS__, __STARS__, __FIELD__ and __APP__
// replaced. A missing asset other than the font ends the program with
// "embedded UI resource missing"; a missing font leaves its text empty.
std::string HTML();

}  // namespace pellora::mobileui
