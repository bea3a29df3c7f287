// The handshake as the WireGuard paper builds it: both sides arrive at the
// same transport keys, and every step refuses what it must (another
// responder's initiation, tampering, replays, floods, a wrong preshared key,
// a response to nothing) without disturbing the handshake in flight.

#include "awg/noise.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pellora::awg {
namespace {

using namespace std::chrono_literals;
using InitiationBytes = std::array<uint8_t, InitiationLayout::kSize>;
using ResponseBytes = std::array<uint8_t, ResponseLayout::kSize>;

Identity MakeIdentity() {
  Key private_key = GeneratePrivateKey();
  return Identity{private_key, PublicKey(private_key)};
}

Timestamp At(int seconds) { return Tai64n(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))); }

// An initiator and a responder that know each other, with one preshared key.
struct Pair {
  Identity initiator = MakeIdentity();
  Identity responder = MakeIdentity();
  Key psk = GeneratePrivateKey();
  Handshake i_side{.remote_static = responder.public_key, .preshared_key = psk};
  Handshake r_side{.remote_static = initiator.public_key, .preshared_key = psk};
  using SteadyClock = std::chrono::steady_clock::time_point;
  SteadyClock now{};

  InitiationBytes Initiate(int at_second, uint32_t index = 7) {
    InitiationBytes message{};
    EXPECT_TRUE(CreateInitiation(initiator, i_side, index, At(at_second), message));
    return message;
  }
  bool Accept(const InitiationBytes& message, SteadyClock when) {
    auto opened = OpenInitiation(responder, message);
    return opened && AcceptInitiation(r_side, *opened, when);
  }
  ResponseBytes Respond(uint32_t index = 9) {
    ResponseBytes message{};
    EXPECT_TRUE(CreateResponse(r_side, index, message));
    return message;
  }
};

TEST(Noise, BothSidesDeriveTheSameTransportKeys) {
  Pair pair;
  auto initiation = pair.Initiate(100, 7);
  auto opened = OpenInitiation(pair.responder, initiation);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->remote_static, pair.initiator.public_key);
  EXPECT_EQ(opened->timestamp, At(100));
  EXPECT_EQ(opened->sender, 7u);
  ASSERT_TRUE(AcceptInitiation(pair.r_side, *opened, pair.now));
  auto response = pair.Respond(9);
  ASSERT_TRUE(ConsumeResponse(pair.initiator, pair.i_side, response));
  EXPECT_EQ(pair.i_side.remote_index, 9u);
  EXPECT_EQ(pair.r_side.remote_index, 7u);

  SessionKeys initiator = DeriveSessionKeys(pair.i_side, true);
  SessionKeys responder = DeriveSessionKeys(pair.r_side, false);
  EXPECT_EQ(initiator.send, responder.receive);
  EXPECT_EQ(initiator.receive, responder.send);
  EXPECT_NE(initiator.send, initiator.receive);
  EXPECT_EQ(pair.i_side.state, HandshakeState::kZeroed);
  EXPECT_TRUE(IsZero(pair.i_side.chaining_key));

  // A second handshake gives fresh keys.
  Pair again = pair;
  again.Accept(again.Initiate(101), again.now + 1s);
  ASSERT_TRUE(ConsumeResponse(again.initiator, again.i_side, again.Respond()));
  EXPECT_NE(DeriveSessionKeys(again.i_side, true).send, initiator.send);
}

TEST(Noise, RefusesWhatItMustAndKeepsTheHandshakeInFlight) {
  struct Case {
    std::string name;
    std::function<bool(Pair&)> refused;  // true when the step was refused
  };
  const Case cases[] = {
      {"initiation for another responder",
       [](Pair& p) { return !OpenInitiation(MakeIdentity(), p.Initiate(100)).has_value(); }},
      {"changed static field",
       [](Pair& p) {
         auto m = p.Initiate(100);
         m[InitiationLayout::kStatic + 5] ^= 1;
         return !OpenInitiation(p.responder, m).has_value();
       }},
      {"changed timestamp field",
       [](Pair& p) {
         auto m = p.Initiate(100);
         m[InitiationLayout::kTimestamp] ^= 1;
         return !OpenInitiation(p.responder, m).has_value();
       }},
      {"replayed initiation",
       [](Pair& p) {
         auto m = p.Initiate(100);
         return p.Accept(m, p.now) && !p.Accept(m, p.now + 1s);
       }},
      {"stale timestamp",
       [](Pair& p) {
         auto newer = p.Initiate(200);
         auto older = p.Initiate(100);
         return p.Accept(newer, p.now) && !p.Accept(older, p.now + 1s);
       }},
      {"flood within the interval",
       [](Pair& p) {
         auto first = p.Initiate(100);
         auto second = p.Initiate(101);
         return p.Accept(first, p.now) && !p.Accept(second, p.now + kInitiationFloodInterval - 1ms);
       }},
      {"initiation accepted for the wrong peer",
       [](Pair& p) {
         auto opened = OpenInitiation(p.responder, p.Initiate(100));
         Handshake stranger{.remote_static = MakeIdentity().public_key};
         return opened && !AcceptInitiation(stranger, *opened, p.now);
       }},
      {"other preshared key",
       [](Pair& p) {
         p.r_side.preshared_key = GeneratePrivateKey();
         p.Accept(p.Initiate(100), p.now);
         return !ConsumeResponse(p.initiator, p.i_side, p.Respond());
       }},
      {"response to another index",
       [](Pair& p) {
         p.Accept(p.Initiate(100, 7), p.now);
         p.r_side.remote_index = 8;
         return !ConsumeResponse(p.initiator, p.i_side, p.Respond());
       }},
      {"changed response ephemeral",
       [](Pair& p) {
         p.Accept(p.Initiate(100), p.now);
         auto r = p.Respond();
         r[ResponseLayout::kEphemeral] ^= 1;
         return !ConsumeResponse(p.initiator, p.i_side, r);
       }},
      {"response with no initiation in flight",
       [](Pair& p) {
         auto m = p.Initiate(100);
         p.Accept(m, p.now);
         p.i_side.state = HandshakeState::kZeroed;
         return !ConsumeResponse(p.initiator, p.i_side, p.Respond());
       }},
  };
  for (const auto& c : cases) {
    Pair pair;
    EXPECT_TRUE(c.refused(pair)) << c.name;
  }

  // After a refused response the initiation in flight still completes.
  Pair pair;
  auto initiation = pair.Initiate(100);
  ASSERT_TRUE(pair.Accept(initiation, pair.now));
  auto response = pair.Respond();
  auto forged = response;
  forged[ResponseLayout::kEmpty] ^= 1;
  EXPECT_FALSE(ConsumeResponse(pair.initiator, pair.i_side, forged));
  EXPECT_EQ(pair.i_side.state, HandshakeState::kInitiationCreated);
  EXPECT_TRUE(ConsumeResponse(pair.initiator, pair.i_side, response));
}

TEST(Noise, InitiationsSpacedByTheFloodIntervalAreAccepted) {
  Pair pair;
  ASSERT_TRUE(pair.Accept(pair.Initiate(100), pair.now));
  EXPECT_TRUE(pair.Accept(pair.Initiate(101), pair.now + kInitiationFloodInterval));
}

}  // namespace
}  // namespace pellora::awg
