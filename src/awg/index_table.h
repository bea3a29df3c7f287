#pragma once

// The device's table of local indices: the 32-bit numbers it gives its
// handshakes and sessions, which peers echo in the receiver field of
// responses, cookie replies and transport messages. An index names a peer's
// handshake in flight (no keypair) or one of its sessions. Indices are random
// and unique within the device. On the device's thread.

#include <cstdint>
#include <unordered_map>

#include "awg/random_stream.h"

namespace pellora::awg {

struct Peer;
struct Keypair;

struct IndexEntry {
  Peer* peer = nullptr;
  Keypair* keypair = nullptr;  // nullptr: the peer's handshake
};

class IndexTable {
 public:
  uint32_t Add(Peer* peer, RandomStream& random);
  // Points an index at the session made from its handshake.
  void SetKeypair(uint32_t index, Keypair* keypair);
  void Remove(uint32_t index) { entries_.erase(index); }
  const IndexEntry* Find(uint32_t index) const;

 private:
  std::unordered_map<uint32_t, IndexEntry> entries_;
};

}  // namespace pellora::awg
