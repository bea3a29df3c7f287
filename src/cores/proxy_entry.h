#pragma once

// One proxy entry of the core's "proxies" list, made from an outbound of a
// node configuration: protocol members, then transport and TLS options.

#include "base/error.h"
#include "base/json.h"

namespace pellora::cores {

// `outbound` is the object DecodeConfig chose; its endpoint (server and
// port) must already be checked.
Result<json::Map> ProxyEntry(const json::Value& outbound, const std::string& server, int port);

// The proxy group "PROXY" of type "select" with the given member names.
json::Value SelectGroup(json::Value members);

// A copy of `v` in which whole floating-point numbers are written as
// integers, so copied numbers keep no fraction.
json::Value CopiedValue(const json::Value* v);

}  // namespace pellora::cores
