#pragma once

// A private network for tests that need a real peer: two network
// namespaces joined by a veth pair (A: 192.0.2.1/24, B: 192.0.2.2/24, both
// TEST-NET addresses), and, when asked, wireguard-go in A on a kernel TUN
// at 10.77.0.1/24 listening on 192.0.2.1:51820. Everything is removed in
// reverse order when the lab goes. Needs root.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proxycore/outbound/support/child_process.h"

namespace pellora::testing {

inline constexpr const char* kPeerUnderlay = "192.0.2.1";
inline constexpr const char* kPeerTunnel = "10.77.0.1";

// Runs a command (argv[0] looked up in PATH) and waits at most 10 s for it;
// true when it exited with 0.
bool RunCommand(const std::vector<std::string>& args);

// What a command (argv[0] looked up in PATH) writes to standard output, read
// to its end; the command must end by itself.
std::string CommandOutput(const std::vector<std::string>& args);

// Whether a TCP server at address:port inside `ns` accepts a connection
// within `limit`.
bool WaitForTcpServer(const std::string& ns, const std::string& address, uint16_t port,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

// A listening TCP socket on address:`port` inside `ns` (an IPv4 address),
// for a server the caller runs on its own threads; -1 on failure.
int ListenIn(const std::string& ns, const std::string& address, uint16_t port);

// python3's http.server for `folder` at address:port inside `ns`, once it
// accepts connections (its log in the folder); null when it does not.
std::unique_ptr<ChildProcess> ServeFolder(const std::string& ns, const std::string& address, uint16_t port,
                                          const std::filesystem::path& folder);

// An HTTPS server at address:`port` inside `ns`, with the certificate in
// `certs` (server.pem and server.key): GET /generate_204 gets 204, any other
// path 200 with `page`. Once it accepts connections; null when it does not.
std::unique_ptr<ChildProcess> ServeCheckEndpoint(const std::string& ns, const std::string& address, uint16_t port,
                                                 const std::filesystem::path& certs, const std::string& page);

// The calling thread's network namespace for the object's lifetime.
class EnterNamespace {
 public:
  explicit EnterNamespace(const std::string& name);
  ~EnterNamespace();
  EnterNamespace(const EnterNamespace&) = delete;
  EnterNamespace& operator=(const EnterNamespace&) = delete;
  bool entered() const { return entered_; }

 private:
  int original_;
  bool entered_ = false;
};

// A UDP server on a thread of its own inside namespace `ns`: each datagram
// gets `answer`'s reply, or none when it gives an empty one.
class UdpService {
 public:
  using Answer = std::function<std::string(const std::string& datagram)>;
  UdpService(const std::string& ns, const std::string& address, uint16_t port, Answer answer);
  ~UdpService();
  bool listening() const { return listening_; }

 private:
  std::atomic<bool> stop_{false};
  bool listening_ = false;
  std::thread thread_;
};

class NamespaceLab {
 public:
  NamespaceLab();
  ~NamespaceLab();
  NamespaceLab(const NamespaceLab&) = delete;
  NamespaceLab& operator=(const NamespaceLab&) = delete;

  bool MakeNetwork();
  // wireguard-go with `private_key`, and one peer `peer_public_key` (both
  // standard Base64) whose tunnel address is `peer_allowed_ip`.
  bool StartWireguardGo(const std::string& private_key, const std::string& peer_public_key,
                        const std::string& peer_allowed_ip);
  // wireguard-go in B as a client of A's: the tunnel address 10.77.0.2/24,
  // the peer `peer_public_key` at 192.0.2.1:51820 for all of 10.77.0.0/24.
  bool StartWireguardGoClient(const std::string& private_key, const std::string& peer_public_key);
  void StopWireguardGoClient();
  // wireguard-go learns the peer's endpoint and sends a keepalive every
  // second, which makes it start the handshake.
  bool PeerInitiates(const std::string& peer_public_key, const std::string& peer_endpoint);

  const std::string& ns_a() const { return ns_a_; }
  const std::string& ns_b() const { return ns_b_; }
  // A's end of the link between the namespaces.
  std::string link_a() const { return "pva" + tag_; }
  // B's end.
  std::string link_b() const { return "pvb" + tag_; }

 private:
  // One wireguard-go: its interface in `ns`, its key from `private_key`,
  // then `wg set` with `settings`, then `address` on the interface.
  std::unique_ptr<ChildProcess> StartWireguardGoIn(const std::string& ns, const std::string& interface,
                                                   const std::string& private_key,
                                                   const std::vector<std::string>& settings,
                                                   const std::string& address);
  void Stop(std::unique_ptr<ChildProcess>& wireguard_go, const std::string& interface);
  std::string LogOf(const std::string& interface) const;

  std::string tag_, ns_a_, ns_b_, interface_, client_interface_;
  std::filesystem::path key_file_;
  std::unique_ptr<ChildProcess> wireguard_go_, wireguard_go_client_;
};

}  // namespace pellora::testing
