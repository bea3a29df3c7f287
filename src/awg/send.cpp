// The sending side. A packet from the stack:
//
//   destination -> allowed IPs -> peer -> current session usable?
//     yes: pad to 16, seal in place behind the padding and header, send
//     no:  stage it (at most kMaxStagedPackets) and start a handshake
//
// A handshake initiation goes out after the signature and junk datagrams;
// sessions are renewed when they grow old or have carried too much.

#include <algorithm>

#include "awg/aead.h"
#include "awg/ip_packet.h"
#include "awg/messages.h"
#include "awg/tunnel.h"

namespace pellora::awg {

void Tunnel::SendPacket(std::span<const uint8_t> packet) {
  Peer* peer = running_ ? allowed_ips_.Lookup(DestinationAddress(packet)) : nullptr;
  if (!peer || !peer->endpoint) {
    ++counters_.dropped_outbound;
    return;
  }
  Keypair* keypair = SendableKeypair(*peer);
  if (!keypair || !peer->staged.empty()) {
    Stage(*peer, packet);
    SendStaged(*peer);
    return;
  }
  SendTransport(*peer, *keypair, packet);
  KeepKeyFreshSending(*peer, *keypair);
}

Keypair* Tunnel::SendableKeypair(Peer& peer) {
  Keypair* keypair = peer.keypairs.current();
  if (!keypair || Now() - keypair->created >= keypair->reject_after || keypair->send_counter >= kRejectAfterMessages) {
    return nullptr;
  }
  return keypair;
}

void Tunnel::Stage(Peer& peer, std::span<const uint8_t> packet) {
  if (peer.staged.size() == kMaxStagedPackets) {
    peer.staged.pop_front();
    ++counters_.dropped_outbound;
  }
  peer.staged.emplace_back(packet.begin(), packet.end());
}

void Tunnel::SendStaged(Peer& peer) {
  Keypair* keypair = SendableKeypair(peer);
  if (!keypair) {
    StartHandshake(peer);
    return;
  }
  while (!peer.staged.empty()) {
    auto packet = std::move(peer.staged.front());
    peer.staged.pop_front();
    SendTransport(peer, *keypair, packet);
  }
  KeepKeyFreshSending(peer, *keypair);
}

void Tunnel::SendKeepalive(Peer& peer) {
  if (Keypair* keypair = SendableKeypair(peer)) {
    SendTransport(peer, *keypair, {});
  } else {
    StartHandshake(peer);
  }
}

// The initiator renews a session before it expires; either side renews one
// that has carried REKEY_AFTER_MESSAGES.
void Tunnel::KeepKeyFreshSending(Peer& peer, const Keypair& keypair) {
  if (keypair.send_counter >= kRekeyAfterMessages ||
      (keypair.initiator && Now() - keypair.created >= keypair.rekey_after)) {
    StartHandshake(peer);
  }
}

void Tunnel::SendTransport(Peer& peer, Keypair& keypair, std::span<const uint8_t> packet) {
  using T = TransportLayout;
  if (!peer.endpoint) {
    ++counters_.dropped_outbound;
    return;
  }
  const std::size_t padded = std::max(packet.size(), std::min((packet.size() + 15) / 16 * 16, options_.mtu));
  auto message = StartDatagram(config_.obfuscation, MessageKind::kTransport, T::kPayload + padded + kTagSize,
                               send_buffer_, random_);
  const uint64_t counter = keypair.send_counter++;
  WriteLe32(message, T::kReceiver, keypair.remote_index);
  WriteLe64(message, T::kCounter, counter);
  auto payload = message.subspan(T::kPayload);
  std::copy(packet.begin(), packet.end(), payload.begin());
  std::fill(payload.begin() + static_cast<std::ptrdiff_t>(packet.size()), payload.begin() + padded, 0);
  Seal(keypair.send_key, counter, payload.first(padded), {}, payload);
  SendDatagram(*peer.endpoint);
  peer.tx_bytes += send_buffer_.size();
  OnAuthenticatedSent(peer);
  OnAuthenticatedTraversal(peer);
  if (!packet.empty()) OnDataSent(peer);
}

void Tunnel::SendDatagram(const Endpoint& to) {
  if (!bind_->Send(to, send_buffer_)) ++counters_.dropped_outbound;
}

// Starts a series of initiations unless one is in flight or the last went
// out less than a rekey timeout ago.
void Tunnel::StartHandshake(Peer& peer) {
  if (!identity_ || !peer.endpoint || peer.timers.retransmit_handshake) return;
  const auto rate_limit = std::chrono::seconds(config_.timing.rekey_timeout.low);
  if (peer.last_initiation_sent && Now() - *peer.last_initiation_sent < rate_limit) return;
  peer.timers.handshake_attempts = 0;
  const ValueRange& attempts = config_.timing.max_handshake_attempts;
  peer.timers.max_attempts = random_.Uniform(attempts.low, attempts.high);
  SendInitiation(peer);
}

void Tunnel::SendInitiation(Peer& peer) {
  if (!identity_ || !peer.endpoint) return;
  if (peer.handshake.state == HandshakeState::kInitiationCreated) indices_.Remove(peer.handshake.local_index);
  const uint32_t index = indices_.Add(&peer, random_);
  auto preamble = Preamble(config_.obfuscation, random_, signature_counter_, std::chrono::system_clock::now());
  for (const auto& datagram : preamble) {
    if (!bind_->Send(*peer.endpoint, datagram)) ++counters_.dropped_outbound;
  }
  auto message =
      StartDatagram(config_.obfuscation, MessageKind::kInitiation, InitiationLayout::kSize, send_buffer_, random_);
  if (!CreateInitiation(*identity_, peer.handshake, index, Tai64n(std::chrono::system_clock::now()),
                        message.first<InitiationLayout::kSize>())) {
    indices_.Remove(index);
    return;
  }
  peer.cookies.AddMacs(message, Now());
  SendDatagram(*peer.endpoint);
  peer.last_initiation_sent = Now();
  OnHandshakeInitiated(peer);
  OnAuthenticatedTraversal(peer);
  OnAuthenticatedSent(peer);
}

void Tunnel::SendResponse(Peer& peer) {
  const uint32_t index = indices_.Add(&peer, random_);
  auto message =
      StartDatagram(config_.obfuscation, MessageKind::kResponse, ResponseLayout::kSize, send_buffer_, random_);
  if (!CreateResponse(peer.handshake, index, message.first<ResponseLayout::kSize>())) {
    indices_.Remove(index);
    return;
  }
  peer.cookies.AddMacs(message, Now());
  InstallKeypair(peer, false);
  SendDatagram(*peer.endpoint);
  OnSessionDerived(peer);
  OnAuthenticatedTraversal(peer);
  OnAuthenticatedSent(peer);
}

// Makes the session of the completed handshake; its index is the one the
// handshake gave the peer.
void Tunnel::InstallKeypair(Peer& peer, bool initiator) {
  auto keypair = std::make_unique<Keypair>();
  keypair->local_index = peer.handshake.local_index;
  keypair->remote_index = peer.handshake.remote_index;
  SessionKeys keys = DeriveSessionKeys(peer.handshake, initiator);
  keypair->send_key = keys.send;
  keypair->receive_key = keys.receive;
  keypair->initiator = initiator;
  keypair->created = Now();
  keypair->rekey_after = Pick(config_.timing.rekey_after_time);
  keypair->reject_after = Pick(config_.timing.reject_after_time);
  indices_.SetKeypair(keypair->local_index, keypair.get());
  for (auto& dropped : peer.keypairs.Install(std::move(keypair))) indices_.Remove(dropped->local_index);
  ++peer.sessions;
}

}  // namespace pellora::awg
