/*
 * Checks the event log from the single formatted line up to the file on disk and the diagnostics
 * text drawn from it. Each test gets its own temporary home, and several put a prepared file in
 * place before opening the log, because the size check happens at opening. Results are read back
 * from the files, not from the log object.
 */
#include "shell/event_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/bounded_read.h"
#include "base/json.h"
#include "winhost/temp_home.h"

namespace pellora::shell {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) { return ReadFileBounded(path, 8 << 20).value_or(""); }

class EventLogTest : public ::testing::Test {
 protected:
  winhost::testing::TempHome home_;
  fs::path dir_ = home_.root();
};

TEST_F(EventLogTest, LinesHaveTheExactFormAndEscapes) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1766000000));
  EXPECT_EQ(
      EventLine("connected: service=<A&B> country=ЛВ", when),
      "{\"event\":\"connected: service=\\u003cA\\u0026B\\u003e country=ЛВ\",\"time\":\"2025-12-17T19:33:20Z\"}\n");
  // The byte FF is not valid UTF-8 and becomes the replacement character U+FFFD, bytes EF BF BD.
  EXPECT_EQ(EventLine("tab\tquote\"\xFF", when),
            "{\"event\":\"tab\\tquote\\\"\xEF\xBF\xBD\",\"time\":\"2025-12-17T19:33:20Z\"}\n");

  EventLog log(dir_);
  log.Event("startup: exe=20261217-101010");
  const std::string text = ReadAll(dir_ / kEventLogFile);
  EXPECT_TRUE(text.starts_with(R"({"event":"startup: exe=20261217-101010","time":")")) << text;
  EXPECT_EQ(fs::status(dir_ / kEventLogFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EventLogTest, MovesOnlyALogAboveTheLimitAtOpening) {
  // The limit itself, 512 * 1024 = 524288 bytes, still stays; one byte more is moved.
  for (auto [size, moved] : {std::pair<std::uintmax_t, bool>{524288, false}, {524289, true}}) {
    fs::remove(dir_ / kEventLogFile);
    std::ofstream(dir_ / "events.jsonl.1") << "older";
    std::ofstream(dir_ / kEventLogFile) << std::string(size, 'x');
    EventLog log(dir_);
    log.Event("after");
    // A move replaces the older file; otherwise its 5 bytes of "older" remain.
    EXPECT_EQ(ReadAll(dir_ / "events.jsonl.1").size(), moved ? size : 5) << size;
    EXPECT_EQ(fs::file_size(dir_ / kEventLogFile) > size, !moved) << size;
  }
}

TEST_F(EventLogTest, ConcurrentEventsNeverSplitALine) {
  EventLog log(dir_);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.Event("writer " + std::to_string(t) + " " + std::string(300, 'a' + t));
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(ReadAll(dir_ / kEventLogFile));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    auto event = json::Parse(line);
    ASSERT_TRUE(event && (*event)["event"].is_string()) << line;
  }
  // 8 writers times 200 events. At 352 bytes a line this makes 563,200 bytes, above the move
  // limit, yet nothing is lost because an open log is not moved.
  EXPECT_EQ(count, 1600);
}

TEST_F(EventLogTest, DiagnosticsTakeTheTailAndTheCoreLog) {
  EXPECT_EQ(Diagnostics(dir_, ""), "");
  std::ofstream(dir_ / kEventLogFile) << std::string(1000, 'o') << std::string(6000, 'n');
  // Only the last 6,000 of the 7,000 bytes are kept.
  EXPECT_EQ(Diagnostics(dir_, ""), std::string(6000, 'n'));
  EXPECT_EQ(Diagnostics(dir_, "core says"), std::string(6000, 'n') + "\n--- core ---\ncore says");
  // A log that cannot be opened drops events without failing.
  fs::remove(dir_ / kEventLogFile);
  // A directory under the log's name makes opening it for writing fail.
  fs::create_directory(dir_ / kEventLogFile);
  EventLog closed(dir_);
  closed.Event("dropped");
  EXPECT_EQ(Diagnostics(dir_, "x"), "\n--- core ---\nx");
}

}  // namespace
}  // namespace pellora::shell
