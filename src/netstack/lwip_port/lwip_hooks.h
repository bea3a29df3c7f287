#ifndef PELLORA_NETSTACK_LWIP_HOOKS_H
#define PELLORA_NETSTACK_LWIP_HOOKS_H

/* The lwIP hooks named in lwipopts.h (lwip_port.cpp, lent_bytes.cpp).
 * Every stack is a netif of the one lwIP in the process, so a packet
 * leaves through the netif that owns its source address. A netif that
 * takes packets to any destination (a terminating stack) owns every
 * address no other netif has; with no such netif lwIP's own routing
 * applies. */

#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

struct netif;
struct netif* pellora_lwip_route4(const ip4_addr_t* src);
struct netif* pellora_lwip_route6(const ip6_addr_t* src);

/* The pbuf that references `length` lent bytes at `data` (lent_bytes.h). */
struct pbuf;
struct pbuf* pellora_lwip_reference(const void* data, u16_t length);

#ifdef __cplusplus
}
#endif

#endif /* PELLORA_NETSTACK_LWIP_HOOKS_H */
