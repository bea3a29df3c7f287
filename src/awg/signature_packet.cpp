#include "awg/signature_packet.h"

#include "awg/value_range.h"
#include "base/hex.h"

namespace pellora::awg {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void AppendBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::optional<SignaturePacket::Part> SignaturePacket::ParseTag(std::string_view name, std::string_view argument) {
  Part part;
  if (name == "b") {
    if (argument.size() < 3 || !argument.starts_with("0x")) return std::nullopt;
    auto bytes = HexDecode(argument.substr(2));
    if (!bytes) return std::nullopt;
    part.bytes.assign(bytes->begin(), bytes->end());
    return part;
  }
  if (name == "t" || name == "c") {
    if (!argument.empty()) return std::nullopt;
    part.tag = name == "t" ? Tag::kTime : Tag::kCounter;
    return part;
  }
  if (name == "r" || name == "rd" || name == "rc") {
    auto count = ParseDecimal(argument);
    if (!count || *count == 0 || *count > kMaxDatagram) return std::nullopt;
    part.tag = name == "r" ? Tag::kRandom : name == "rd" ? Tag::kDigits : Tag::kLetters;
    part.count = *count;
    return part;
  }
  return std::nullopt;
}

std::optional<SignaturePacket> SignaturePacket::Parse(std::string_view text) {
  SignaturePacket packet;
  std::size_t size = 0;
  for (text = TrimBlanks(text); !text.empty(); text = TrimBlanks(text)) {
    auto close = text.find('>');
    if (text.front() != '<' || close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    auto blank = inside.find(' ');
    std::string_view name = inside.substr(0, blank);
    std::string_view argument = blank == std::string_view::npos ? std::string_view() : inside.substr(blank + 1);
    if (argument.find(' ') != std::string_view::npos) return std::nullopt;
    auto part = ParseTag(name, argument);
    if (!part) return std::nullopt;
    const bool word = part->tag == Tag::kTime || part->tag == Tag::kCounter;
    size += word ? 4 : part->bytes.size() + part->count;
    if (size > kMaxDatagram) return std::nullopt;
    packet.parts_.push_back(std::move(*part));
  }
  return packet;
}

std::vector<uint8_t> SignaturePacket::Render(RandomStream& random, uint32_t counter,
                                             std::chrono::system_clock::time_point now) const {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<uint8_t> out;
  for (const Part& part : parts_) {
    std::size_t start = out.size();
    switch (part.tag) {
      case Tag::kBytes:
        out.insert(out.end(), part.bytes.begin(), part.bytes.end());
        break;
      case Tag::kRandom:
        out.resize(start + part.count);
        random.Fill(std::span(out).subspan(start));
        break;
      case Tag::kDigits:
        for (uint32_t i = 0; i < part.count; ++i) out.push_back(static_cast<uint8_t>('0' + random.Uniform(0, 9)));
        break;
      case Tag::kLetters:
        for (uint32_t i = 0; i < part.count; ++i) {
          out.push_back(static_cast<uint8_t>(kLetters[random.Uniform(0, kLetters.size() - 1)]));
        }
        break;
      case Tag::kTime:
        AppendBe32(out, static_cast<uint32_t>(std::chrono::system_clock::to_time_t(now)));
        break;
      case Tag::kCounter:
        AppendBe32(out, counter);
        break;
    }
  }
  return out;
}

}  // namespace pellora::awg
