#pragma once

// The "tun" and "dns" objects of the runtime configuration.

#include "base/json.h"
#include "cores/runtime_config.h"

namespace pellora::cores {

// The TUN object without "route-exclude-address"; present also with TUN off.
json::Map TunSection(const RuntimeOptions& options);

// Fake-IP resolution through the ad-blocking resolver (with BlockAds) or the
// primary public resolver, the public resolvers for proxy server names.
json::Value DnsSection(bool block_ads);

}  // namespace pellora::cores
