#pragma once

// Protected state files: the JSON text of one value, sealed for the current
// user (seal.h) and bound to the file's base name, written through the
// ".incoming" sibling and a rename, and read with a 2 MiB limit. A blob
// moved or copied to another name does not open there (a settings file
// cannot pass for the proxy recovery record); the same name in another
// folder does.
//
// No lock is taken: two writes of one target must not overlap (their owners
// serialise them); reads may run at any time and see the old or the new
// complete file, because the target is only ever replaced by a rename.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace pellora::winhost {

inline constexpr std::size_t kPrivateStateLimit = 2 * 1024 * 1024;
inline constexpr const char* kPrivateStateTooLarge = "private state too large";
inline constexpr const char* kPrivateStateMismatch = "private state does not match its record";

// Seals `text` and replaces `path` with it durably: the sealed bytes go to
// `path` + ".incoming" (never through a symbolic link, mode 0600), are
// flushed, renamed onto `path`, and the folder is flushed. On a failure the
// old target is intact. Errors: "DPAPI encryption failed" or the system error.
Result<> SavePrivateText(const std::filesystem::path& path, std::string_view text);

// The unsealed text of `path`. Only a regular file is read, never through a
// symbolic link, and a FIFO or a folder in its place fails at once instead
// of blocking. Errors: the system error (a missing file is ENOENT, a
// symbolic link ELOOP), "not a regular file", "private state too large"
// above 2 MiB (at most 2 MiB + 1 byte is read), "DPAPI decryption failed".
Result<std::string> LoadPrivateText(const std::filesystem::path& path);

// Saves the JSON form of `value` (its to_json) as a protected state file.
template <class T>
Result<> SavePrivate(const std::filesystem::path& path, const T& value) {
  json::Value v = value;
  return SavePrivateText(path, json::Write(v));
}

// Reads a protected state file into `target`. Members missing from the file
// leave the target's fields as the caller set them. Errors: those of
// LoadPrivateText, "invalid JSON", or "private state does not match its
// record" when a member has the wrong type.
template <class T>
Result<> LoadPrivate(const std::filesystem::path& path, T& target) {
  auto text = LoadPrivateText(path);
  if (!text) return Fail(text.error());
  auto value = json::Parse(*text);
  if (!value) return Fail(value.error());
  using json::Read;
  if (!Read(*value, target)) return Fail(kPrivateStateMismatch);
  return {};
}

}  // namespace pellora::winhost
