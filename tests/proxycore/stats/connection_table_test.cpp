// The connection table tells when a burst of connections has ended, the
// moment to hand the memory they freed back to the system.

#include "proxycore/stats/connection_table.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace pellora::proxycore::stats {
namespace {

TEST(ConnectionTableTest, RemoveTellsWhenABurstHasEnded) {
  constexpr std::size_t kBurst = ConnectionTable::kBurst;
  struct Case {
    const char* name;
    std::vector<std::size_t> live_levels;  // open up to, close down to, ...
    std::vector<std::size_t> ends_at;      // live counts at which Remove said a burst ended
  } cases[] = {
      {"a burst closing down", {kBurst, 0}, {kBurst / 4}},
      {"too few to be a burst", {kBurst - 1, 0}, {}},
      {"a burst that only halves", {kBurst * 2, kBurst}, {}},
      {"two bursts in turn", {kBurst, 0, kBurst * 2, 0}, {kBurst / 4, kBurst / 2}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ConnectionTable table;
    std::vector<std::string> ids;
    std::vector<std::size_t> ends_at;
    for (std::size_t level : c.live_levels) {
      while (ids.size() < level) ids.push_back(table.Add(io.get_executor(), {}, "Match", "", {"DIRECT"})->id);
      while (ids.size() > level) {
        bool ended = table.Remove(ids.back());
        ids.pop_back();
        if (ended) ends_at.push_back(ids.size());
      }
    }
    EXPECT_EQ(ends_at, c.ends_at) << c.name;
  }
}

}  // namespace
}  // namespace pellora::proxycore::stats
