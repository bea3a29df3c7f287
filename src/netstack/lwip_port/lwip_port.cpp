// What lwIP asks of its platform (the clock, random numbers, diagnostics)
// and the routing hooks of lwip_hooks.h. Called on the thread that owns
// lwIP, except pellora_lwip_rand, which any thread may call.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <random>

#include "lwip/netif.h"
#include "lwip/sys.h"
#include "lwip_hooks.h"

namespace {

bool TakesAnyDestination(const struct netif* netif) {
  return netif_is_up(netif) && (netif->flags & NETIF_FLAG_ANY_DESTINATION) != 0;
}

}  // namespace

extern "C" {

u32_t sys_now(void) {
  using namespace std::chrono;
  return static_cast<u32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

unsigned int pellora_lwip_rand(void) {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<unsigned int>(generator());
}

void pellora_lwip_diag(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

struct netif* pellora_lwip_route4(const ip4_addr_t* src) {
  if (src == nullptr || ip4_addr_isany(src)) return nullptr;
  struct netif* netif;
  struct netif* any = nullptr;
  NETIF_FOREACH(netif) {
    if (netif_is_up(netif) && ip4_addr_cmp(src, netif_ip4_addr(netif))) return netif;
    if (any == nullptr && TakesAnyDestination(netif)) any = netif;
  }
  return any;
}

struct netif* pellora_lwip_route6(const ip6_addr_t* src) {
  if (src == nullptr || ip6_addr_isany(src)) return nullptr;
  struct netif* netif;
  struct netif* any = nullptr;
  NETIF_FOREACH(netif) {
    if (!netif_is_up(netif)) continue;
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i) {
      if (ip6_addr_isvalid(netif_ip6_addr_state(netif, i)) && ip6_addr_cmp_zoneless(src, netif_ip6_addr(netif, i)))
        return netif;
    }
    if (any == nullptr && TakesAnyDestination(netif)) any = netif;
  }
  return any;
}

}  // extern "C"
