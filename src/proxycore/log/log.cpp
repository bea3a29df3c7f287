#include "proxycore/log/log.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/hex.h"
#include "base/utc_time.h"

namespace pellora::proxycore::log {
namespace {

Level current = Level::kWarning;

constexpr std::array<std::string_view, 5> kNames = {"silent", "error", "warning", "info", "debug"};

// Messages carry text from outside (host names from clients, file
// contents, server answers): a control character in it is written as
// "\xNN", so that it can neither forge a line of its own nor drive the
// reader's terminal.
void AppendEscaped(std::string& line, std::string_view message) {
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line.push_back(c);
    } else {
      line += "\\x" + HexEncode(std::string_view(&c, 1));
    }
  }
}

void Print(std::string_view level, std::string_view message) {
  std::string line = Rfc3339Utc(std::chrono::system_clock::now()) + " " + std::string(level) + " ";
  AppendEscaped(line, message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool ParseLevel(std::string_view text, Level& out) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i]) {
      out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

void SetLevel(Level level) { current = level; }

bool Enabled(Level level) { return level != Level::kSilent && level <= current; }

void Write(Level level, std::string_view message) {
  if (Enabled(level)) Print(kNames[static_cast<std::size_t>(level)], message);
}

void Fatal(std::string_view message) { Print("fatal", message); }

void Escaped(std::string_view what, std::exception_ptr error) {
  if (!error) return;
  std::string reason = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  Error(std::string(what) + " ended by an unexpected exception: " + reason);
}

}  // namespace pellora::proxycore::log
