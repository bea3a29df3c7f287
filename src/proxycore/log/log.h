#pragma once

// The core's output: free-text lines "<UTC time> <level> <message>" on
// standard error, filtered by the configured "log-level". The level is set
// once at start-up, before any thread runs. Each line goes out in one
// fwrite, which stdio locks, so lines from the relay threads never mix.
// Control characters in a message are written as "\xNN": one message is
// always one line.

#include <exception>
#include <string>
#include <string_view>

namespace pellora::proxycore::log {

enum class Level { kSilent, kError, kWarning, kInfo, kDebug };

// "silent", "error", "warning", "info", "debug"; false for any other text.
bool ParseLevel(std::string_view text, Level& out);

void SetLevel(Level level);
bool Enabled(Level level);

void Write(Level level, std::string_view message);
inline void Error(std::string_view m) { Write(Level::kError, m); }
inline void Warning(std::string_view m) { Write(Level::kWarning, m); }
inline void Info(std::string_view m) { Write(Level::kInfo, m); }
inline void Debug(std::string_view m) { Write(Level::kDebug, m); }

// Written whatever the level: start-up failures that end the process.
void Fatal(std::string_view message);

// The completion handler of every coroutine the core spawns: an exception
// that escaped it is written as an error naming `what` ended, with the
// exception's text. Nothing is rethrown: the event loop goes on.
void Escaped(std::string_view what, std::exception_ptr error);
inline auto LogEscaped(std::string what) {
  return [what = std::move(what)](std::exception_ptr error) { Escaped(what, error); };
}

}  // namespace pellora::proxycore::log
