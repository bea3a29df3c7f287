#pragma once

// The head of a server's response as the proxy passes it to its client: our
// own HTTP version, the server's status and fields without the hop-by-hop
// ones, and "Connection: close" when the proxy ends the client connection
// after this response. nullopt for a response whose Connection header names
// its framing fields or Host (see hop_by_hop.h): the proxy refuses it.

#include <optional>
#include <string>

#include "proxycore/inbound/http_framer.h"

namespace pellora::proxycore::inbound::http {

std::optional<std::string> ForwardedResponseHead(const ResponseFramer& response, bool close);

}  // namespace pellora::proxycore::inbound::http
