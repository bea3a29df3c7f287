#pragma once

// Bytes a TCP write lends to lwIP instead of copying them: tcp_write with
// TCP_WRITE_FLAG_REFERENCE, made while a Lending is alive, puts each
// segment's bytes in a pbuf of its own that references them and keeps
// their owner alive. The bytes therefore live until lwIP lets them go
// (acknowledged, or the connection gone) and so has every device that
// holds a packet of them (netstack::Stack::Hold), whichever comes last.
//
// On the thread that owns lwIP, like every lwIP call; the owner's last
// reference may go wherever a held packet is let go. Received packets are
// lent to lwIP the same way (netstack::Stack::InputFilled).

#include <cstdint>
#include <memory>

struct pbuf;

namespace pellora::netstack {

// A pbuf that references the `length` bytes at `data` and keeps `owner`
// until lwIP frees it; null when out of memory.
struct pbuf* LentPbuf(const void* data, uint16_t length, std::shared_ptr<const void> owner);

class Lending {
 public:
  // Lends the bytes of `owner` to the writes made until the destructor.
  explicit Lending(std::shared_ptr<const void> owner);
  ~Lending();
  Lending(const Lending&) = delete;
  Lending& operator=(const Lending&) = delete;

 private:
  std::shared_ptr<const void> owner_;
};

}  // namespace pellora::netstack
