#pragma once

// The update check's two pure decisions. Both are safe on any thread and
// never fail: every doubt gives false.

#include <string_view>

namespace pellora::update {

// True when `candidate` is strictly newer than `current`. A version is three
// dot-separated whole numbers of at most four characters each, optionally
// after one lower-case "v"; an unreadable version on either side gives false.
bool NewerVersion(std::string_view current, std::string_view candidate);

// True only for an https link on the service domain (any letter case), port
// absent, 443 or 8443, without user information, query or fragment, whose
// decoded path is "/download/win", or starts with "/download/", ends with
// ".zip" and holds no "..".
bool SafeWindowsUpdateURL(std::string_view link);

}  // namespace pellora::update
