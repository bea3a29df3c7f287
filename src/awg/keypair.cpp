#include "awg/keypair.h"

#include <sodium.h>

namespace pellora::awg {
namespace {

void Drop(Keypairs& out, std::unique_ptr<Keypair> keypair) {
  if (keypair) out.push_back(std::move(keypair));
}

}  // namespace

Keypair::~Keypair() {
  sodium_memzero(send_key.data(), send_key.size());
  sodium_memzero(receive_key.data(), receive_key.size());
}

Keypairs KeypairSlots::Install(std::unique_ptr<Keypair> keypair) {
  Keypairs dropped;
  if (keypair->initiator) {
    Drop(dropped, std::move(next_));
    Drop(dropped, std::exchange(previous_, std::move(current_)));
    current_ = std::move(keypair);
  } else {
    Drop(dropped, std::exchange(next_, std::move(keypair)));
  }
  return dropped;
}

Keypairs KeypairSlots::Confirm(const Keypair* received) {
  Keypairs dropped;
  if (!received || received != next_.get()) return dropped;
  Drop(dropped, std::exchange(previous_, std::move(current_)));
  current_ = std::move(next_);
  return dropped;
}

Keypairs KeypairSlots::Clear() {
  Keypairs dropped;
  Drop(dropped, std::move(previous_));
  Drop(dropped, std::move(current_));
  Drop(dropped, std::move(next_));
  return dropped;
}

}  // namespace pellora::awg
