#pragma once

// The head of a server's response as the proxy passes it to its client: our
// own HTTP version, the server's status and fields without the hop-by-hop
// ones, and "Connection: close" when the proxy ends the client connection
// after this response.

#include <string>

#include "proxycore/inbound/http_framer.h"

namespace pellora::proxycore::inbound::http {

std::string ForwardedResponseHead(const ResponseFramer& response, bool close);

}  // namespace pellora::proxycore::inbound::http
