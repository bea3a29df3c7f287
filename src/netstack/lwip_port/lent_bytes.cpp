#include "lent_bytes.h"

#include <new>

#include "lwip/pbuf.h"
#include "lwip_hooks.h"

#ifndef LWIP_HOOK_TCP_REFERENCE
#error "lwipopts.h must name the hook that lends bytes: without it lwIP would reference them unowned"
#endif

namespace pellora::netstack {
namespace {

// The owner of the bytes the writes reference now; null outside a Lending.
const std::shared_ptr<const void>* lender = nullptr;

// A pbuf that references lent bytes and keeps their owner.
struct LentPiece {
  struct pbuf_custom custom;  // first: lwIP hands the pbuf back as this
  std::shared_ptr<const void> owner;
};

void FreePiece(struct pbuf* p) { delete reinterpret_cast<LentPiece*>(p); }

}  // namespace

struct pbuf* LentPbuf(const void* data, uint16_t length, std::shared_ptr<const void> owner) {
  auto* piece = new (std::nothrow) LentPiece{{}, std::move(owner)};
  if (piece == nullptr) return nullptr;
  piece->custom.custom_free_function = &FreePiece;
  return pbuf_alloced_custom(PBUF_RAW, length, PBUF_REF, &piece->custom, const_cast<void*>(data), length);
}

Lending::Lending(std::shared_ptr<const void> owner) : owner_(std::move(owner)) { lender = &owner_; }

Lending::~Lending() { lender = nullptr; }

}  // namespace pellora::netstack

extern "C" struct pbuf* pellora_lwip_reference(const void* data, u16_t length) {
  using namespace pellora::netstack;
  if (lender == nullptr) return nullptr;  // a write that lends nothing fails as out of memory
  return LentPbuf(data, length, *lender);
}
