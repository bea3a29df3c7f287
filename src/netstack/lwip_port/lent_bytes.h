#pragma once

// Bytes a TCP write lends to lwIP instead of copying them: tcp_write with
// TCP_WRITE_FLAG_REFERENCE, made while a Lending is alive, puts each
// segment's bytes in a pbuf of its own that references them and keeps
// their owner alive. The bytes therefore live until lwIP lets them go
// (acknowledged, or the connection gone) and so has every device that
// holds a packet of them (netstack::Stack::Hold), whichever comes last.
//
// On the thread that owns lwIP, like every lwIP call; the owner's last
// reference may go wherever a held packet is let go.

#include <memory>

namespace pellora::netstack {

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
