#pragma once

// The configuration of a device as the UAPI text sets it: the interface,
// AmneziaWG's obfuscation and timing, and the peers. A plain value; the
// device compares the old and the new one to bring its running state along.

#include <optional>
#include <vector>

#include "awg/bind.h"
#include "awg/curve25519.h"
#include "awg/obfuscation.h"
#include "awg/value_range.h"
#include "wire/ip_address.h"

namespace pellora::awg {

struct PeerConfig {
  Key public_key{};
  Key preshared_key{};  // all zeros: none
  std::optional<Endpoint> endpoint;
  // Seconds between keepalives, picked in the range each time; off while the
  // range is 0 (later AmneziaWG profiles give a range here too).
  ValueRange persistent_keepalive{0, 0};
  std::vector<wire::IpPrefix> allowed_ips;
};

// WireGuard's timer constants, which AmneziaWG lets the profile change.
// Times are in seconds. A range means a value is picked in it each time the
// limit is applied: when a session is made (rekey and reject after time),
// when a timer is armed (rekey timeout, keepalive timeout) and when a series
// of handshake attempts starts (attempts).
struct Timing {
  ValueRange rekey_after_time{120, 120};
  ValueRange reject_after_time{180, 180};
  ValueRange rekey_timeout{5, 5};
  ValueRange keepalive_timeout{10, 10};
  // Initiations sent before giving up: WireGuard's REKEY_ATTEMPT_TIME (90 s)
  // over REKEY_TIMEOUT (5 s).
  ValueRange max_handshake_attempts{18, 18};
};

// Keys of later AmneziaWG versions whose wire format no public description
// fixes: the device takes and keeps them, and does not act on them.
struct Unhonoured {
  std::optional<Key> header_protection_key;
  std::optional<ValueRange> content_padding_addition;
  bool random_trailers = false;
};

struct DeviceConfig {
  std::optional<Key> private_key;
  uint16_t listen_port = 0;  // 0: any free port
  uint32_t fwmark = 0;       // 0: none
  Obfuscation obfuscation;
  Timing timing;
  // Never answer with cookie replies, even under load.
  bool disable_cookies = false;
  Unhonoured unhonoured;
  std::vector<PeerConfig> peers;
};

}  // namespace pellora::awg
