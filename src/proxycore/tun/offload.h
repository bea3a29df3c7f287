#pragma once

// The frame of a kernel TUN device that offloads segmentation and
// checksums to its user (IFF_VNET_HDR with TSO and checksum offload): a
// 10-byte header, then one IP packet.
//
//   flags(1) gso_type(1) hdr_len(2) gso_size(2) csum_start(2) csum_offset(2)
//
// The 16-bit fields are in the host's byte order, as a device without a
// byte-order setting takes them. With offload the kernel sends TCP as
// segments of up to 64 KB whose checksums it may leave partial, and takes
// segments as large from us, cut at `gso_size` only where it forwards them;
// a local socket takes them whole. One large segment in place of fifty
// small ones is what makes the adapter fast: each packet through the
// device costs a system call and a pass through the kernel's stack.
//
// The stack therefore runs with an MTU of its own, far above the device's,
// and learns the large MSS from the kernel's SYN (FromDevice raises it);
// the kernel keeps the device's MTU for what it segments itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pellora::proxycore::tun {

inline constexpr std::size_t kOffloadHeaderSize = 10;
using OffloadHeader = std::array<uint8_t, kOffloadHeaderSize>;

// The IP packet of a frame read from the device (empty when the frame is
// shorter than its header). A TCP SYN's MSS option is raised to the most
// it can say (the stack lowers it to what its own MTU allows); its
// checksum is left as it was, since the stack does not check the TCP
// checksums of the device's packets, which may be partial.
std::span<uint8_t> FromDevice(std::span<uint8_t> frame);

// The header that sends a packet of `size` bytes through a device of
// `device_mtu`; `start` is the packet's first bytes, all its headers among
// them. A TCP segment (whose checksum the stack left out) gets the
// pseudo-header's sum in its checksum field for the kernel to complete,
// and, when its payload is more than one of the device's segments
// carries, the size to cut it at. Other packets go as they are.
OffloadHeader ForDevice(std::span<uint8_t> start, std::size_t size, int device_mtu);

}  // namespace pellora::proxycore::tun
