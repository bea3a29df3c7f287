#pragma once

// The emulator's HTTPS server: HTTP/1.1 over TLS on one port of one or more
// addresses,
// keep-alive connections, every request handed to the Router on one I/O
// thread. A delayed answer waits on a timer, so other connections go on.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "router.h"

namespace pellora::emulator {

struct ServerOptions {
  // Two loopback addresses by default: the connectivity check's two
  // endpoints are told apart by address (no name is resolved through a
  // proxy server, which would ask the system's resolver).
  std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"};
  uint16_t port = 8443;
  std::string cert_file;  // PEM chain of the server certificate
  std::string key_file;   // PEM private key
};

// Binds every address, prints "pellora-service-emulator listening on
// ADDRESS:PORT" (the first address) on
// standard output, and serves until SIGINT or SIGTERM. Fails with the
// system's error when the port cannot be bound or the key pair not loaded.
Result<> Serve(const ServerOptions& options, Router& router);

}  // namespace pellora::emulator
