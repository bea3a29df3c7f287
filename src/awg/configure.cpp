// Bringing the running device along when its configuration changes: the
// socket, the identity, the peers and their routes. The new configuration
// has passed every check in uapi.cpp; the only step that can still fail,
// opening a new socket, comes first, so a refusal changes nothing.

#include "awg/tunnel.h"

namespace pellora::awg {

Result<> Tunnel::Configure(DeviceConfig next) {
  if (auto reopened = ReopenBind(next); !reopened) return reopened;
  const bool new_identity = next.private_key != config_.private_key;
  // Everything below (a keepalive started, say) already works with the new
  // settings.
  config_ = std::move(next);
  if (new_identity) SetIdentity(config_.private_key);
  UpdatePeers(config_);
  return {};
}

Result<> Tunnel::ReopenBind(const DeviceConfig& next) {
  if (!running_ || (next.listen_port == config_.listen_port && next.fwmark == config_.fwmark)) return {};
  auto port = bind_->Open(next.listen_port, next.fwmark);
  if (!port) return Fail(port.error());
  return {};
}

// Sessions belong to the key that made them: a new key ends them all.
void Tunnel::SetIdentity(const std::optional<Key>& private_key) {
  identity_.reset();
  if (private_key) {
    identity_ = Identity{*private_key, PublicKey(*private_key)};
    cookie_checker_.SetLocalKey(identity_->public_key);
  }
  for (auto& [key, peer] : peers_) ResetSessions(*peer);
}

void Tunnel::UpdatePeers(const DeviceConfig& next) {
  std::map<Key, const PeerConfig*> wanted;
  for (const PeerConfig& config : next.peers) wanted[config.public_key] = &config;
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    RemovePeer(*it->second);
    it = peers_.erase(it);
  }
  allowed_ips_ = AllowedIps();
  for (const PeerConfig& config : next.peers) {
    auto& slot = peers_[config.public_key];
    const bool added = !slot;
    if (added) {
      slot = std::make_unique<Peer>();
      slot->handshake.remote_static = config.public_key;
      slot->cookies.SetRemoteKey(config.public_key);
    }
    Peer& peer = *slot;
    if (added || config.endpoint != peer.config.endpoint) peer.endpoint = config.endpoint;
    peer.handshake.preshared_key = config.preshared_key;
    const bool keepalive_started = config.persistent_keepalive.high > 0 && peer.config.persistent_keepalive.high == 0;
    peer.config = config;
    for (const auto& prefix : config.allowed_ips) allowed_ips_.Insert(prefix, &peer);
    if (running_ && keepalive_started) SendKeepalive(peer);
  }
}

void Tunnel::RemovePeer(Peer& peer) {
  ResetSessions(peer);
  allowed_ips_.RemovePeer(&peer);
}

// Wipes the peer's sessions and handshake in flight; the latest timestamp
// accepted from it stays, so an old initiation cannot be replayed.
void Tunnel::ResetSessions(Peer& peer) {
  for (auto& keypair : peer.keypairs.Clear()) indices_.Remove(keypair->local_index);
  if (peer.handshake.state == HandshakeState::kInitiationCreated) indices_.Remove(peer.handshake.local_index);
  Handshake fresh;
  fresh.remote_static = peer.handshake.remote_static;
  fresh.preshared_key = peer.handshake.preshared_key;
  fresh.latest_timestamp = peer.handshake.latest_timestamp;
  fresh.latest_initiation_at = peer.handshake.latest_initiation_at;
  peer.handshake = fresh;
  peer.timers.retransmit_handshake.reset();
}

}  // namespace pellora::awg
