#include "winhost/posix/vpn_link_rule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace pellora::winhost {
namespace {

constexpr std::array<std::string_view, 8> kVPNAdapterKeywords = {"vpn",   "wintun", "wireguard",   "amnezia",
                                                                 "clash", "mihomo", "tun adapter", "tap-windows"};
constexpr std::array<std::string_view, 3> kVPNLinkKinds = {"tun", "wireguard", "ppp"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool LooksLikeVPN(const LinkInfo& link) {
  if (!link.up) return false;
  const std::string kind = Lower(link.kind);
  if (std::find(kVPNLinkKinds.begin(), kVPNLinkKinds.end(), kind) != kVPNLinkKinds.end()) return true;
  const std::string text = Lower(link.name + " " + link.alias + " " + kind);
  return std::any_of(kVPNAdapterKeywords.begin(), kVPNAdapterKeywords.end(),
                     [&](std::string_view keyword) { return text.find(keyword) != std::string::npos; });
}

}  // namespace pellora::winhost
