#include "proxycore/runtime/handshake_slots.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

namespace pellora::proxycore::runtime {
namespace {

// Drops are posted to the client's executor: nothing is dropped until the
// io_context runs, and a client whose slot is gone by then is left alone.
TEST(HandshakeSlots, DropsTheOldestHeldSlotToMakeRoom) {
  asio::io_context io;
  HandshakeSlots slots(2);
  std::string dropped;
  auto admit = [&](char name) { return slots.Admit(io.get_executor(), [&dropped, name] { dropped += name; }); };

  std::optional<HandshakeSlots::Slot> a(admit('a')), b(admit('b')), c(admit('c'));
  EXPECT_EQ(slots.in_use(), 2u);
  EXPECT_EQ(dropped, "");
  io.run();
  EXPECT_EQ(dropped, "a");

  b->Release();  // a finished handshake is never dropped
  std::optional<HandshakeSlots::Slot> d(admit('d')), e(admit('e'));
  io.restart();
  io.run();
  EXPECT_EQ(dropped, "ac");

  std::optional<HandshakeSlots::Slot> f(admit('f'));  // drops d, which ends first
  d.reset();
  io.restart();
  io.run();
  EXPECT_EQ(dropped, "ac");
  EXPECT_EQ(slots.in_use(), 2u);

  e.reset();
  f.reset();
  a.reset();  // dropped slots release nothing twice
  EXPECT_EQ(slots.in_use(), 0u);
}

}  // namespace
}  // namespace pellora::proxycore::runtime
