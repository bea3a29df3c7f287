#pragma once

// The "set" operation of WireGuard's cross-platform configuration interface
// (UAPI), with the AmneziaWG keys. The text is key=value lines; the device
// keys come first, and every public_key line starts (or picks) a peer whose
// keys follow it. Empty lines are skipped.
//
//   device:  private_key, listen_port, fwmark, replace_peers,
//            jc, jmin, jmax, s1..s4, h1..h4, i1..i5,
//            rekey_after_time, reject_after_time, rekey_timeout,
//            keepalive_timeout, max_handshake_attempts, disable_cookies,
//            header_protection_key, content_padding_addition, random_trailers
//   peer:    public_key, remove, update_only, preshared_key, endpoint,
//            persistent_keepalive_interval, replace_allowed_ips, allowed_ip,
//            protocol_version
//
// Keys are 64 hexadecimal digits (an all-zero private or preshared key
// removes it), booleans "true" or "false", numbers decimal, h1..h4, the
// timing keys and persistent_keepalive_interval "n" or "low-high", endpoints an IP literal and a port ("[v6]:p"
// for IPv6), allowed_ip an address with a prefix length.

#include <string_view>

#include "awg/device_config.h"
#include "base/error.h"

namespace pellora::awg {

// The configuration after `text` is applied to `current`. The first unknown
// key, malformed line or bad value fails the whole text, naming the key.
Result<DeviceConfig> ApplyUapiSet(std::string_view text, const DeviceConfig& current);

}  // namespace pellora::awg
