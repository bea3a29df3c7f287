// mac1 and mac2 and the cookie reply between a sender (CookieGenerator,
// keyed by the receiver's public key) and the receiver (CookieChecker).

#include "awg/cookie.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellora::awg {
namespace {

using namespace std::chrono_literals;

struct CookieRig {
  Key receiver_public = PublicKey(GeneratePrivateKey());
  CookieGenerator sender;
  CookieChecker receiver;
  SteadyTime now{};
  std::vector<uint8_t> source = {192, 0, 2, 1, 0xca, 0x6c};

  CookieRig() {
    sender.SetRemoteKey(receiver_public);
    receiver.SetLocalKey(receiver_public);
  }
  std::vector<uint8_t> Message(uint8_t fill) {
    std::vector<uint8_t> message(InitiationLayout::kSize, fill);
    sender.AddMacs(message, now);
    return message;
  }
  // The receiver answers `message` with a cookie reply; the sender takes it.
  bool ReplyTo(const std::vector<uint8_t>& message) {
    std::array<uint8_t, CookieReplyLayout::kSize> reply{};
    receiver.CreateReply(message, 7, source, now, reply);
    return sender.ConsumeReply(reply, now);
  }
};

TEST(Cookie, Mac1BindsTheReceiverKeyAndTheMessage) {
  CookieRig rig;
  auto message = rig.Message(1);
  EXPECT_TRUE(rig.receiver.CheckMac1(message));
  auto changed = message;
  changed[10] ^= 1;
  EXPECT_FALSE(rig.receiver.CheckMac1(changed));
  CookieChecker other;
  other.SetLocalKey(PublicKey(GeneratePrivateKey()));
  EXPECT_FALSE(other.CheckMac1(message));
}

TEST(Cookie, ReplyGivesTheSenderAMac2ForItsSourceUntilItExpires) {
  CookieRig rig;
  auto first = rig.Message(1);
  EXPECT_FALSE(rig.receiver.CheckMac2(first, rig.source, rig.now));
  ASSERT_TRUE(rig.ReplyTo(first));

  auto second = rig.Message(2);
  EXPECT_TRUE(rig.receiver.CheckMac1(second));
  EXPECT_TRUE(rig.receiver.CheckMac2(second, rig.source, rig.now));
  auto other_source = rig.source;
  other_source.back() ^= 1;
  EXPECT_FALSE(rig.receiver.CheckMac2(second, other_source, rig.now));

  // The receiver's secret and the sender's cookie both last two minutes.
  rig.now += kCookieRefreshTime;
  EXPECT_FALSE(rig.receiver.CheckMac2(second, rig.source, rig.now));
  auto late = rig.Message(3);
  EXPECT_TRUE(std::all_of(late.end() - 16, late.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Cookie, ReplyToAnotherMessageIsRefused) {
  CookieRig rig;
  auto first = rig.Message(1);
  std::array<uint8_t, CookieReplyLayout::kSize> reply{};
  rig.receiver.CreateReply(first, 7, rig.source, rig.now, reply);
  rig.Message(2);  // the sender moved on: the reply's associated data no longer matches
  EXPECT_FALSE(rig.sender.ConsumeReply(reply, rig.now));

  CookieGenerator fresh;
  fresh.SetRemoteKey(rig.receiver_public);
  EXPECT_FALSE(fresh.ConsumeReply(reply, rig.now));
}

}  // namespace
}  // namespace pellora::awg
