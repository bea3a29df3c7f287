#pragma once

// Header fields that belong to one hop of an HTTP connection and are never
// passed on by the proxy: the fixed set plus the fields that the message's
// Connection header names. The fields that frame the message (Content-Length,
// Transfer-Encoding) and Host are never hop-by-hop: dropping them while the
// body is passed on under its original framing would let a client or server
// smuggle a second message past the proxy. A message whose Connection header
// names them is refused instead.

#include <string_view>

namespace pellora::proxycore::inbound::http {

// `connection`: the values of all Connection fields of the message, joined
// with commas.
bool IsHopByHop(std::string_view name, std::string_view connection);

// True when `connection` names Content-Length, Transfer-Encoding or Host.
bool NamesFramingField(std::string_view connection);

}  // namespace pellora::proxycore::inbound::http
