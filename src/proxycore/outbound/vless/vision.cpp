#include "proxycore/outbound/vless/vision.h"

#include <algorithm>

#include "base/token.h"

namespace pellora::proxycore::outbound::vless {

namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kUuidSize = 16;
constexpr std::size_t kLongPaddingFloor = 900;

std::size_t PaddingSize(std::size_t content, bool long_padding) {
  if (long_padding && content < kLongPaddingFloor) return RandomBelow(500) + kLongPaddingFloor - content;
  return RandomBelow(256);
}

uint16_t U16(std::string_view bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

// Whether a ServerHello's extensions select TLS 1.3: the supported_versions
// extension (0x002b, length 2, 0x0304) somewhere in the message.
bool SelectsTls13(std::string_view packet) {
  return packet.find(std::string_view("\x00\x2b\x00\x02\x03\x04", 6)) != std::string_view::npos;
}

}  // namespace

std::string VisionAddons() {
  std::string out{0x0a, static_cast<char>(kVisionFlow.size())};
  out += kVisionFlow;
  return out;
}

void AppendVisionBlock(std::string& out, std::string_view uuid, VisionCommand command, std::string_view content,
                       bool long_padding) {
  content = content.substr(0, kMaxVisionContent);
  std::size_t padding = PaddingSize(content.size(), long_padding);
  out += uuid;
  out.push_back(static_cast<char>(command));
  out.push_back(static_cast<char>(content.size() >> 8));
  out.push_back(static_cast<char>(content.size() & 0xFF));
  out.push_back(static_cast<char>(padding >> 8));
  out.push_back(static_cast<char>(padding & 0xFF));
  out += content;
  out += RandomBytes(padding);
}

void VisionUnpadder::EndBlockIfRead() {
  if (state_ == State::kContent && content_left_ == 0) state_ = State::kPadding;
  if (state_ != State::kPadding || padding_left_ > 0) return;
  state_ = command_ == VisionCommand::kContinue ? State::kHeader : State::kPlain;
  direct_ = command_ == VisionCommand::kDirect;
}

bool VisionUnpadder::Feed(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    if (state_ == State::kPlain) {
      out += bytes;
      return true;
    }
    if (state_ == State::kUuid || state_ == State::kHeader) {
      std::size_t want = state_ == State::kUuid ? kUuidSize : kHeaderSize;
      std::size_t take = std::min(want - pending_.size(), bytes.size());
      pending_ += bytes.substr(0, take);
      bytes.remove_prefix(take);
      if (pending_.size() < want) return true;
      if (state_ == State::kUuid) {
        if (pending_ != uuid_) return false;
        state_ = State::kHeader;
      } else {
        if (static_cast<uint8_t>(pending_[0]) > static_cast<uint8_t>(VisionCommand::kDirect)) return false;
        command_ = static_cast<VisionCommand>(pending_[0]);
        content_left_ = U16(pending_, 1);
        padding_left_ = U16(pending_, 3);
        state_ = State::kContent;
      }
      pending_.clear();
    } else {
      std::size_t& left = state_ == State::kContent ? content_left_ : padding_left_;
      std::size_t take = std::min(left, bytes.size());
      if (state_ == State::kContent) out += bytes.substr(0, take);
      bytes.remove_prefix(take);
      left -= take;
    }
    EndBlockIfRead();
  }
  return true;
}

void InnerTlsFilter::SeeClientPacket(std::string_view packet) {
  if (packets_left_ <= 0 || packet.empty()) return;
  --packets_left_;
  // A handshake record (0x16 0x03 0x0X) holding a ClientHello (type 1).
  if (packet.size() > 5 && packet[0] == 0x16 && packet[1] == 0x03 && packet[5] == 0x01) client_hello_ = true;
}

void InnerTlsFilter::SeeServerPacket(std::string_view packet) {
  if (packets_left_ <= 0 || packet.empty()) return;
  --packets_left_;
  // A handshake record holding a ServerHello (type 2) that picks TLS 1.3.
  if (client_hello_ && packet.size() > 5 && packet[0] == 0x16 && packet[1] == 0x03 && packet[5] == 0x02 &&
      SelectsTls13(packet)) {
    tls13_ = true;
  }
}

bool StartsWithApplicationData(std::string_view packet) {
  return packet.size() >= 3 && packet[0] == 0x17 && packet[1] == 0x03 && packet[2] == 0x03;
}

}  // namespace pellora::proxycore::outbound::vless
