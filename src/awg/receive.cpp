// The receiving side. A datagram from the socket:
//
//   unframe by size and type (obfuscation.h); junk and noise are dropped
//   initiation   mac1, cookie check under load, open, find the peer by its
//                static key, replay check, answer with a response (session
//                made as responder, "next")
//   response     mac1, cookie check under load, find the handshake by index,
//                consume, session made as initiator, send what waited
//   cookie reply find the handshake by index, keep the cookie for mac2
//   transport    find the session by index, open in place, replay window,
//                confirm "next", check the inner source against the
//                peer's allowed IPs, hand the packet to the sink
//
// The source of every authenticated datagram becomes the peer's endpoint.

#include "awg/aead.h"
#include "awg/ip_packet.h"
#include "awg/messages.h"
#include "awg/tunnel.h"
#include "net/ip_literal.h"

namespace pellora::awg {
namespace {

// The sender's address bytes and port, which a cookie is bound to.
std::vector<uint8_t> SourceBytes(const Endpoint& from) {
  const std::string address = net::RawIp(from.address());
  std::vector<uint8_t> out(address.begin(), address.end());
  out.push_back(static_cast<uint8_t>(from.port() >> 8));
  out.push_back(static_cast<uint8_t>(from.port()));
  return out;
}

}  // namespace

void Tunnel::ReceiveDatagram(std::span<uint8_t> datagram, const Endpoint& from) {
  auto unframed = Unframe(config_.obfuscation, datagram);
  if (!unframed || !identity_) {
    ++counters_.dropped_inbound;
    return;
  }
  switch (unframed->kind) {
    case MessageKind::kInitiation:
      return ReceiveInitiation(unframed->message, from);
    case MessageKind::kResponse:
      return ReceiveResponse(unframed->message, from);
    case MessageKind::kCookieReply:
      return ReceiveCookieReply(unframed->message);
    case MessageKind::kTransport:
      return ReceiveTransport(unframed->message, from);
  }
}

// mac1 must verify. Under load mac2 must verify too; a message without it
// is answered with a cookie reply instead.
bool Tunnel::PassesCookieCheck(std::span<const uint8_t> message, uint32_t sender, const Endpoint& from) {
  if (!cookie_checker_.CheckMac1(message)) return false;
  if (config_.disable_cookies) return true;
  const SteadyTime now = Now();
  if (now - load_window_start_ >= std::chrono::seconds(1)) {
    load_window_start_ = now;
    load_count_ = 0;
  }
  if (++load_count_ <= options_.handshakes_per_second_before_cookies) return true;
  auto source = SourceBytes(from);
  if (cookie_checker_.CheckMac2(message, source, now)) return true;
  auto reply =
      StartDatagram(config_.obfuscation, MessageKind::kCookieReply, CookieReplyLayout::kSize, send_buffer_, random_);
  cookie_checker_.CreateReply(message, sender, source, now, reply.first<CookieReplyLayout::kSize>());
  SendDatagram(from);
  return false;
}

void Tunnel::ReceiveInitiation(std::span<uint8_t> message, const Endpoint& from) {
  using L = InitiationLayout;
  std::optional<OpenedInitiation> opened;
  if (PassesCookieCheck(message, ReadLe32(message, L::kSender), from)) {
    opened = OpenInitiation(*identity_, message.first<L::kSize>());
  }
  auto found = opened ? peers_.find(opened->remote_static) : peers_.end();
  if (found == peers_.end()) {
    ++counters_.dropped_inbound;
    return;
  }
  Peer& peer = *found->second;
  // Our own initiation in flight, if any, is superseded by the peer's.
  const bool had_initiation = peer.handshake.state == HandshakeState::kInitiationCreated;
  const uint32_t superseded = peer.handshake.local_index;
  if (!AcceptInitiation(peer.handshake, *opened, Now())) {
    ++counters_.dropped_inbound;
    return;
  }
  if (had_initiation) indices_.Remove(superseded);
  peer.endpoint = from;
  OnAuthenticatedReceived(peer);
  OnAuthenticatedTraversal(peer);
  SendResponse(peer);
}

void Tunnel::ReceiveResponse(std::span<uint8_t> message, const Endpoint& from) {
  using R = ResponseLayout;
  const IndexEntry* entry = nullptr;
  if (PassesCookieCheck(message, ReadLe32(message, R::kSender), from)) {
    entry = indices_.Find(ReadLe32(message, R::kReceiver));
  }
  if (!entry || entry->keypair || !ConsumeResponse(*identity_, entry->peer->handshake, message.first<R::kSize>())) {
    ++counters_.dropped_inbound;
    return;
  }
  Peer& peer = *entry->peer;
  InstallKeypair(peer, true);
  peer.endpoint = from;
  OnAuthenticatedReceived(peer);
  OnAuthenticatedTraversal(peer);
  OnHandshakeComplete(peer);
  OnSessionDerived(peer);
  // The responder may send only after our first message: send what waited,
  // or a keepalive.
  if (peer.staged.empty()) {
    SendKeepalive(peer);
  } else {
    SendStaged(peer);
  }
}

void Tunnel::ReceiveCookieReply(std::span<uint8_t> message) {
  using C = CookieReplyLayout;
  const IndexEntry* entry = indices_.Find(ReadLe32(message, C::kReceiver));
  if (!entry || !entry->peer->cookies.ConsumeReply(message.first<C::kSize>(), Now())) ++counters_.dropped_inbound;
}

void Tunnel::ReceiveTransport(std::span<uint8_t> message, const Endpoint& from) {
  using T = TransportLayout;
  const IndexEntry* entry = indices_.Find(ReadLe32(message, T::kReceiver));
  Keypair* keypair = entry ? entry->keypair : nullptr;
  const uint64_t counter = ReadLe64(message, T::kCounter);
  auto sealed = message.subspan(T::kPayload);
  auto plain = sealed.first(sealed.size() - kTagSize);
  if (!keypair || Now() - keypair->created >= keypair->reject_after || counter >= kRejectAfterMessages ||
      !Open(keypair->receive_key, counter, sealed, {}, plain) || !keypair->replay.Accept(counter)) {
    ++counters_.dropped_inbound;
    return;
  }
  Peer& peer = *entry->peer;
  peer.endpoint = from;
  peer.rx_bytes += message.size();
  if (keypair == peer.keypairs.next()) {
    for (auto& dropped : peer.keypairs.Confirm(keypair)) indices_.Remove(dropped->local_index);
    OnHandshakeComplete(peer);
    SendStaged(peer);
  }
  // The initiator renews a session shortly before the peer would refuse it.
  const Keypair* current = peer.keypairs.current();
  const auto margin = std::chrono::seconds(config_.timing.keepalive_timeout.low + config_.timing.rekey_timeout.low);
  if (current && current->initiator && Now() - current->created >= current->reject_after - margin) {
    StartHandshake(peer);
  }
  OnAuthenticatedReceived(peer);
  OnAuthenticatedTraversal(peer);
  if (!plain.empty()) DeliverInner(peer, plain);
}

// A decrypted packet goes to the sink only when the peer may send from its
// source address.
void Tunnel::DeliverInner(Peer& peer, std::span<const uint8_t> plain) {
  const std::size_t length = PacketLength(plain);
  auto packet = plain.first(length);
  if (length == 0 || allowed_ips_.Lookup(SourceAddress(packet)) != &peer) {
    ++counters_.dropped_inbound;
    return;
  }
  OnDataReceived(peer);
  sink_.DeliverPacket(packet);
}

}  // namespace pellora::awg
