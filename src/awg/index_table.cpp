#include "awg/index_table.h"

namespace pellora::awg {

uint32_t IndexTable::Add(Peer* peer, RandomStream& random) {
  while (true) {
    uint32_t index = random.Uniform(1, UINT32_MAX);
    if (entries_.try_emplace(index, IndexEntry{peer, nullptr}).second) return index;
  }
}

void IndexTable::SetKeypair(uint32_t index, Keypair* keypair) {
  auto found = entries_.find(index);
  if (found != entries_.end()) found->second.keypair = keypair;
}

const IndexEntry* IndexTable::Find(uint32_t index) const {
  auto found = entries_.find(index);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace pellora::awg
