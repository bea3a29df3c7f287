// The pure rules behind the process and adapter checks.

#include <gtest/gtest.h>

#include "winhost/posix/vpn_link_rule.h"
#include "winhost/processes.h"

namespace pellora::winhost {
namespace {

TEST(ForeignCoreRule, NamesAndInstallRoot) {
  struct Case {
    const char* path;
    const char* root;
    bool foreign;
  };
  const Case cases[] = {
      {"/opt/Pellora/cores/mihomo", "/opt/Pellora", false},
      {"/opt/Pellora/mihomo", "/opt/Pellora", false},
      {"/opt/pellora/cores/mihomo", "/opt/Pellora", true},  // the root compares case-sensitively
      {"/opt/Pellora2/mihomo", "/opt/Pellora", true},       // a "/" must follow the root
      {"/opt/Pellora/cores/clash verge", "/opt/Pellora", true},
      {"/usr/bin/MIHOMO", "/opt/Pellora", true},  // names compare in lower case
      {"/usr/bin/clash", "/opt/Pellora", true},
      {"/usr/bin/clash-meta", "/opt/Pellora", true},
      {"/usr/bin/clash-verge", "/opt/Pellora", true},
      {"/usr/bin/verge-mihomo", "/opt/Pellora", true},
      {"/usr/bin/mihomo.exe", "/opt/Pellora", false},
      {"/usr/bin/firefox", "/opt/Pellora", false},
      {"/home/u/mihomo", "", true},  // an empty root makes every core foreign
      {"", "/opt/Pellora", false},   // an unreadable path is never foreign
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isForeignCore(c.path, c.root), c.foreign) << c.path << " | " << c.root;
}

TEST(VPNLinkRule, UpLinksByKeywordOrKind) {
  struct Case {
    LinkInfo link;
    bool vpn;
  };
  const Case cases[] = {
      {{true, "eth0", "", ""}, false},
      {{true, "wlan0", "Wireless", ""}, false},
      {{true, "lo", "Corporate VPN", ""}, true},
      {{true, "enp3s0", "TAP-Windows Adapter V9", ""}, true},
      {{true, "wg0", "", "wireguard"}, true},
      {{true, "tun0", "", "tun"}, true},
      {{true, "ppp0", "", "ppp"}, true},
      {{true, "Meta", "", "TUN"}, true},
      {{true, "amnezia0", "", ""}, true},
      {{true, "veth1", "", "veth"}, false},
      {{true, "tunnel-less", "", "bridge"}, false},    // "tun" is a kind, not a keyword
      {{false, "wg0", "My VPN", "wireguard"}, false},  // a link that is down never counts
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeVPN(c.link), c.vpn) << c.link.name << " " << c.link.alias;
}

}  // namespace
}  // namespace pellora::winhost
