#include "awg/obfuscation.h"

#include "awg/messages.h"

namespace pellora::awg {

std::string_view to_string(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInitiation:
      return "initiation";
    case MessageKind::kResponse:
      return "response";
    case MessageKind::kCookieReply:
      return "cookie reply";
    case MessageKind::kTransport:
      return "transport";
  }
  return "unknown";
}

std::optional<std::string_view> CheckObfuscation(const Obfuscation& settings) {
  static constexpr std::array<std::string_view, 4> kPaddingKeys = {"s1", "s2", "s3", "s4"};
  static constexpr std::array<std::string_view, 4> kHeaderKeys = {"h1", "h2", "h3", "h4"};
  if (settings.junk_count > kMaxJunkCount) return "jc";
  if (settings.junk_max > kMaxDatagram) return "jmax";
  if (settings.junk_count > 0 && settings.junk_min > settings.junk_max) return "jmin";
  for (std::size_t kind = 0; kind < 4; ++kind) {
    if (settings.padding[kind] > kMaxDatagram - kMessageSizes[kind]) return kPaddingKeys[kind];
    for (std::size_t other = 0; other < kind; ++other) {
      if (settings.headers[kind].Overlaps(settings.headers[other])) return kHeaderKeys[kind];
    }
  }
  return std::nullopt;
}

std::span<uint8_t> StartDatagram(const Obfuscation& settings, MessageKind kind, std::size_t message_size,
                                 std::vector<uint8_t>& datagram, RandomStream& random) {
  const auto index = static_cast<std::size_t>(kind);
  const std::size_t padding = settings.padding[index];
  datagram.resize(padding + message_size);
  random.Fill(std::span(datagram).first(padding));
  auto message = std::span(datagram).subspan(padding);
  const ValueRange& header = settings.headers[index];
  WriteLe32(message, 0, header.low == header.high ? header.low : random.Uniform(header.low, header.high));
  return message;
}

std::optional<Unframed> Unframe(const Obfuscation& settings, std::span<uint8_t> datagram) {
  for (auto kind : {MessageKind::kInitiation, MessageKind::kResponse, MessageKind::kCookieReply}) {
    const auto index = static_cast<std::size_t>(kind);
    const std::size_t padding = settings.padding[index];
    if (datagram.size() == padding + kMessageSizes[index] &&
        settings.headers[index].Contains(ReadLe32(datagram, padding))) {
      return Unframed{kind, datagram.subspan(padding)};
    }
  }
  const std::size_t padding = settings.padding[3];
  if (datagram.size() >= padding + kMessageSizes[3] && settings.headers[3].Contains(ReadLe32(datagram, padding))) {
    return Unframed{MessageKind::kTransport, datagram.subspan(padding)};
  }
  return std::nullopt;
}

std::vector<std::vector<uint8_t>> Preamble(const Obfuscation& settings, RandomStream& random, uint32_t& counter,
                                           std::chrono::system_clock::time_point now) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (const SignaturePacket& signature : settings.signatures) {
    if (!signature.empty()) datagrams.push_back(signature.Render(random, counter++, now));
  }
  for (uint32_t i = 0; i < settings.junk_count; ++i) {
    std::vector<uint8_t> junk(random.Uniform(settings.junk_min, settings.junk_max));
    random.Fill(junk);
    datagrams.push_back(std::move(junk));
  }
  return datagrams;
}

}  // namespace pellora::awg
