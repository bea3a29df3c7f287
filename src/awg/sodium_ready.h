#pragma once

// libsodium chooses its fastest implementations in sodium_init(); every
// entry point of this package that calls libsodium calls SodiumReady() first.
// Cheap after the first call and safe from any thread.

#include <sodium.h>

#include "base/fatal.h"

namespace pellora::awg {

inline void SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) Fatal("crypto library unavailable");
}

}  // namespace pellora::awg
