#pragma once

// The AWG worker's whole life: the record from `input`, the tunnel on a
// user-space stack behind an AmneziaWG device, the SOCKS5 bridge on
// loopback, the ready line on `output`, and then everything closed again
// once `input` ends. Nothing is written but the ready line.

#include "base/error.h"

namespace pellora::awgworker {

// The failure text (one of a fixed set), or nothing after a clean end.
Result<> RunWorker(int input, int output);

}  // namespace pellora::awgworker
