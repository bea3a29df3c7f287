#pragma once

// The VLESS side of the test server, behind its TLS: one TCP request per
// connection to a target on loopback; with the flow "xtls-rprx-vision"
// each direction is padded during the inner handshake and goes direct
// (over the TCP connection itself) once inner TLS 1.3 application data
// flows, written from the public description of the flow and kept apart
// from the client's code. Prints "vision: upload went direct" and
// "vision: download went direct" when a direction switches.

#include <memory>
#include <string>

#include "proxycore/transport/tls13/tls13_stream.h"

namespace pellora::tools {

// `uuid` is the 16-byte user id the client must present. Returns once
// both directions run on their own.
asio::awaitable<void> ServeVless(std::unique_ptr<proxycore::transport::tls13::Tls13Stream> tls, std::string uuid);

}  // namespace pellora::tools
