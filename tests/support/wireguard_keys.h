#pragma once

// Keys for tests that set up a tunnel: fresh X25519 key pairs in the
// standard Base64 that wg(8) and the worker's record carry, and a UAPI text
// with every AmneziaWG key a profile may carry.

#include <string>

#include "awg/curve25519.h"
#include "base/base64.h"

namespace pellora::testing {

struct WireguardKeys {
  std::string private_key;
  std::string public_key;
};

// The same on both ends of a tunnel, whose messages it obfuscates: junk
// 3 x 40..70 bytes, paddings 15/56/32/16, types 100-199/200/300-399/400+,
// and five signature packets of 7, 5, 6, 4 and 5 bytes.
inline const std::string kEveryAmneziaKey =
    "jc=3\njmin=40\njmax=70\ns1=15\ns2=56\ns3=32\ns4=16\nh1=100-199\nh2=200\nh3=300-399\nh4=400-4000000000\n"
    "i1=<b 0xc0ffee><r 4>\ni2=<rd 5>\ni3=<rc 6>\ni4=<t>\ni5=<c><b 0x01>\n"
    "rekey_after_time=120\nreject_after_time=180\nrekey_timeout=5\nkeepalive_timeout=10\nmax_handshake_attempts=18\n"
    "disable_cookies=false\nheader_protection_key=" +
    std::string(64, '7') + "\ncontent_padding_addition=0\nrandom_trailers=false\n";

inline WireguardKeys NewWireguardKeys() {
  const awg::Key private_key = awg::GeneratePrivateKey();
  const awg::Key public_key = awg::PublicKey(private_key);
  return {Base64Encode(std::string(private_key.begin(), private_key.end())),
          Base64Encode(std::string(public_key.begin(), public_key.end()))};
}

}  // namespace pellora::testing
