#ifndef PELLORA_NETSTACK_LWIPOPTS_H
#define PELLORA_NETSTACK_LWIPOPTS_H

/* lwIP as our user-space TCP/IP stack: no operating system layer, no
 * threads of its own. One thread (the Asio loop that owns the stacks) makes
 * every lwIP call and drives the timers (netstack/lwip_core). Each stack is
 * one netif; several stacks in one process share lwIP's global state, so
 * packets are routed by their source address (lwip_hooks.h).
 *
 * Memory comes from the C library: no fixed pools to size or exhaust, and
 * the address sanitizer sees every allocation. What bounds memory is the
 * TCP windows and send buffers below and the queues of the netstack code. */

/* The raw API on one thread. */
#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_TIMERS 1

#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8
/* The few pbufs lwIP takes from its pool (copies of a broadcast datagram)
 * come in pieces of a 1500-byte link's packet, whatever TCP_MSS says. */
#define PBUF_POOL_BUFSIZE 1536

/* Protocols: IPv4 and IPv6 with ICMP, TCP and UDP. Nothing of a link
 * layer: packets come and go as bare IP through the device seam. */
#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_ICMP 1
#define LWIP_TCP 1
#define LWIP_UDP 1
#define LWIP_RAW 0
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_SINGLE_NETIF 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0

/* IPv6 addresses are set, not negotiated: no duplicate detection, router
 * solicitation, autoconfiguration or multicast listener reports. */
#define LWIP_IPV6_NUM_ADDRESSES 3
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_MLD 0
#define LWIP_IPV6_DHCP6 0
#define LWIP_ND6_QUEUEING 0

/* Fragments: large UDP datagrams leave fragmented and arrive reassembled
 * (a 64 KiB datagram over an MTU of 1280 is about 50 fragments). */
#define IP_FRAG 1
#define IP_REASSEMBLY 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
/* 64-bit pointers do not fit in the fragment header lwIP reuses. */
#define IPV6_FRAG_COPYHEADER 1
#define IP_REASS_MAX_PBUFS 256
#define MEMP_NUM_REASSDATA 16

/* TCP sized for throughput through a tunnel. Segments are as large as the
 * stack's MTU allows (lwIP lowers the MSS to the MTU minus the headers,
 * TCP_CALCULATE_EFF_SEND_MSS, and to what the peer announces): 1380 bytes
 * through an AWG tunnel, up to 64 KB to a kernel TUN device that takes
 * segmentation offload. TCP_MSS is only that upper bound; the queues and
 * thresholds below are counted in segments of a 1500-byte path, the
 * smallest that carry bulk data. Windows are scaled: a connection may
 * have half a megabyte of its own in flight, and take two megabytes from
 * its peer, which a user-space stack's reader on another thread needs to
 * keep a fast sender going (as much as a kernel socket's buffers take);
 * out-of-order segments are kept and acknowledged selectively. */
#define PELLORA_PATH_MSS 1460
#define TCP_MSS 64960
/* lwIP's TCP clock ticks every 50 ms instead of 250: delayed ACKs wait at
 * most 50 ms and retransmission timeouts are counted in 100 ms steps, so a
 * lost segment costs far less time (lwIP 2.1 has no SACK-based recovery). */
#define TCP_TMR_INTERVAL 50
#define TCP_CALCULATE_EFF_SEND_MSS 1
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 6
#define TCP_WND (2048 * 1024)
#define TCP_SND_BUF (512 * 1024)
#define TCP_SND_QUEUELEN (4 * TCP_SND_BUF / PELLORA_PATH_MSS)
#define TCP_SNDLOWAT (32 * 1024)
/* A window the reader reopened is announced once a quarter of it is free
 * again, not after every few segments read: one acknowledgement less per
 * read, and the sender still has three quarters to go on. */
#define TCP_WND_UPDATE_THRESHOLD (TCP_WND / 4)
/* lwIP's compile-time checks assume 16-bit send buffers and an MSS near a
 * link's; with scaled windows lwIP counts both in 32 bits, and the limits
 * above are the ones that hold. */
#define LWIP_DISABLE_TCP_SANITY_CHECKS 1
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_SACK_OUT 1
#define LWIP_TCP_MAX_SACK_NUM 8
#define TCP_OVERSIZE PELLORA_PATH_MSS
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_TCP_KEEPALIVE 0
#define TCP_LISTEN_BACKLOG 0

/* Checksums are made and checked in software, as a segment leaves: a stack
 * whose device completes TCP checksums (StackConfig::device_checksums)
 * makes none, so the copy into a segment does not sum what it copies. */
#define LWIP_CHECKSUM_ON_COPY 0
#define LWIP_CHECKSUM_CTRL_PER_NETIF 1

#define LWIP_STATS 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0

/* The sockets of the flows a stack terminates (netstack/terminator) share
 * their local address and port with one another and with the catch-all
 * socket: two programs may send to one server from two ports. */
#define SO_REUSE 1

/* Random initial sequence numbers and local ports (lwip_port.cpp), and
 * routing by source address. */
#define LWIP_RAND() pellora_lwip_rand()
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1
#define LWIP_HOOK_FILENAME "lwip_hooks.h"
#define LWIP_HOOK_TCP_ISN(local_ip, local_port, remote_ip, remote_port) pellora_lwip_rand()
#define LWIP_HOOK_IP4_ROUTE_SRC(src, dest) pellora_lwip_route4(src)
#define LWIP_HOOK_IP6_ROUTE(src, dest) pellora_lwip_route6(src)
/* Writes that lend their bytes instead of copying them (lent_bytes.h). */
#define LWIP_SUPPORT_CUSTOM_PBUF 1
#define LWIP_HOOK_TCP_REFERENCE(data, length) pellora_lwip_reference(data, length)

#endif /* PELLORA_NETSTACK_LWIPOPTS_H */
