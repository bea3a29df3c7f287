#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace pellora::platform {

// The usable outbound of a node configuration text: the first element of an
// "outbounds" array that is an object with a non-null "server", otherwise the
// whole top-level object. The JSON literal null gives an empty object. Text
// that is not JSON, or whose top level is not an object, is an error.
Result<json::Value> DecodeConfig(std::string_view text);

}  // namespace pellora::platform
