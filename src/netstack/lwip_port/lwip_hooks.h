#ifndef PELLORA_NETSTACK_LWIP_HOOKS_H
#define PELLORA_NETSTACK_LWIP_HOOKS_H

/* The lwIP hooks named in lwipopts.h (lwip_port.cpp). Every stack is a
 * netif of the one lwIP in the process, so a packet leaves through the
 * netif that owns its source address. A netif that takes packets to any
 * destination (a terminating stack) owns every address no other netif has;
 * with no such netif lwIP's own routing applies. */

#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

struct netif;
struct netif* pellora_lwip_route4(const ip4_addr_t* src);
struct netif* pellora_lwip_route6(const ip6_addr_t* src);

#ifdef __cplusplus
}
#endif

#endif /* PELLORA_NETSTACK_LWIP_HOOKS_H */
