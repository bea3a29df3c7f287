#pragma once

// Header fields that belong to one hop of an HTTP connection and are never
// passed on by the proxy: the fixed set plus the fields that the message's
// Connection header names.

#include <string_view>

namespace pellora::proxycore::inbound::http {

// `connection`: the values of all Connection fields of the message, joined
// with commas.
bool IsHopByHop(std::string_view name, std::string_view connection);

}  // namespace pellora::proxycore::inbound::http
