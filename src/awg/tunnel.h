#pragma once

// The state and protocol work behind Device, split over files by concept:
// tunnel.cpp (life cycle), configure.cpp (applying a configuration),
// send.cpp, receive.cpp and timers.cpp. Everything here runs on the
// device's executor; see device.h for the thread model.

#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "awg/allowed_ips.h"
#include "awg/cookie.h"
#include "awg/device_config.h"
#include "awg/device_options.h"
#include "awg/device_status.h"
#include "awg/index_table.h"
#include "awg/packet_sink.h"
#include "awg/peer.h"
#include "awg/random_stream.h"

namespace pellora::awg {

// Two to the sixtieth: WireGuard's REKEY_AFTER_MESSAGES.
inline constexpr uint64_t kRekeyAfterMessages = uint64_t{1} << 60;

class Tunnel {
 public:
  Tunnel(asio::any_io_executor executor, std::unique_ptr<Bind> bind, PacketSink& sink, DeviceOptions options);

  const DeviceConfig& config() const { return config_; }
  Result<> Configure(DeviceConfig next);
  // The loops take a reference to the tunnel that keeps it alive.
  Result<> Up(const std::shared_ptr<Tunnel>& self);
  void Close();

  void SendPacket(std::span<const uint8_t> packet);
  std::vector<PeerStatus> Peers() const;
  DeviceCounters Counters() const { return counters_; }

 private:
  static asio::awaitable<void> ReceiveLoop(std::shared_ptr<Tunnel> self, uint64_t generation);
  static asio::awaitable<void> TimerLoop(std::shared_ptr<Tunnel> self, uint64_t generation);
  bool Running(uint64_t generation) const { return running_ && generation == generation_; }

  // configure.cpp
  Result<> ReopenBind(const DeviceConfig& next);
  void SetIdentity(const std::optional<Key>& private_key);
  void UpdatePeers(const DeviceConfig& next);
  void RemovePeer(Peer& peer);
  void ResetSessions(Peer& peer);

  // send.cpp
  Keypair* SendableKeypair(Peer& peer);
  void StartHandshake(Peer& peer);
  void SendInitiation(Peer& peer);
  void SendTransport(Peer& peer, Keypair& keypair, std::span<const uint8_t> packet);
  void SendKeepalive(Peer& peer);
  void SendStaged(Peer& peer);
  void Stage(Peer& peer, std::span<const uint8_t> packet);
  void KeepKeyFreshSending(Peer& peer, const Keypair& keypair);
  void SendDatagram(const Endpoint& to);
  void InstallKeypair(Peer& peer, bool initiator);

  // receive.cpp
  void ReceiveDatagram(std::span<uint8_t> datagram, const Endpoint& from);
  bool PassesCookieCheck(std::span<const uint8_t> message, uint32_t sender, const Endpoint& from);
  void ReceiveInitiation(std::span<uint8_t> message, const Endpoint& from);
  void ReceiveResponse(std::span<uint8_t> message, const Endpoint& from);
  void ReceiveCookieReply(std::span<uint8_t> message);
  void ReceiveTransport(std::span<uint8_t> message, const Endpoint& from);
  void DeliverInner(Peer& peer, std::span<const uint8_t> plain);
  void SendResponse(Peer& peer);

  // timers.cpp
  SteadyTime Now() const { return options_.now(); }
  std::chrono::steady_clock::duration Pick(const ValueRange& seconds);
  std::chrono::milliseconds Jitter();
  void Arm(std::optional<SteadyTime>& timer, SteadyTime deadline);
  void RunExpiredTimers();
  void OnDataSent(Peer& peer);
  void OnDataReceived(Peer& peer);
  void OnAuthenticatedSent(Peer& peer);
  void OnAuthenticatedReceived(Peer& peer);
  void OnAuthenticatedTraversal(Peer& peer);
  void OnHandshakeInitiated(Peer& peer);
  void OnHandshakeComplete(Peer& peer);
  void OnSessionDerived(Peer& peer);
  void RetransmitHandshake(Peer& peer);

  asio::any_io_executor executor_;
  std::unique_ptr<Bind> bind_;
  PacketSink& sink_;
  DeviceOptions options_;
  DeviceConfig config_;

  std::optional<Identity> identity_;
  CookieChecker cookie_checker_;
  std::map<Key, std::unique_ptr<Peer>> peers_;
  AllowedIps allowed_ips_;
  IndexTable indices_;
  RandomStream random_;
  DeviceCounters counters_;
  uint32_t signature_counter_ = 0;

  // Handshake messages seen in the current second, for the load check.
  SteadyTime load_window_start_{};
  uint32_t load_count_ = 0;

  bool running_ = false;
  uint64_t generation_ = 0;
  asio::steady_timer timer_;
  SteadyTime timer_deadline_ = SteadyTime::max();

  // Reused for every datagram: one of each direction at a time.
  std::vector<uint8_t> send_buffer_;
  std::vector<uint8_t> receive_buffer_;
};

}  // namespace pellora::awg
