#pragma once

// The two-way mapping between ProxyState and the GNOME proxy settings
// (schema org.gnome.system.proxy), as pure functions.
//
//   Flags    <-> mode: PROXY set -> "manual"; else AUTO_URL or AUTO_DETECT ->
//                "auto"; else "none". Read back: "none" -> DIRECT (0x1),
//                "manual" -> DIRECT|PROXY (0x3), "auto" -> DIRECT|AUTO_URL
//                (0x5) with an address, DIRECT|AUTO_DETECT (0x9) without one
//                (GNOME's "auto" with no address is WPAD detection).
//   Server   <-> http/https/ftp/socks host and port: "h:p" sets http and
//                https alike (ftp, socks cleared); "http=h:p;socks=h:p" sets
//                each named protocol. Read back as "h:p" when http equals
//                https, ftp and socks are empty and "h:p" holds no "=", else
//                the per-protocol form in the order http, https, ftp, socks.
//                Port 0 means none
//                ("h"); a host holding ":" (IPv6) or starting with "[" is
//                written in brackets; a host may not hold ";".
//   Bypass   <-> ignore-hosts: split at ";", empty items dropped, "<local>"
//                standing for the three entries localhost, 127.0.0.0/8, ::1;
//                read back joined with ";", that run of three as "<local>".
//   AutoURL  <-> autoconfig-url, always written (empty clears it).
//
// A query after a set gives back the same state for every state in this
// canonical form: Flags 0x1, 0x3, 0x5 with an AutoURL, 0x9 without one, and
// Server and Bypass as written above; in particular for every state that a
// query returned. Windows-only combinations (a proxy and
// a script at once, detection together with a script, no DIRECT bit) have no
// GNOME form and read back as the nearest one above.

#include <optional>
#include <string>
#include <vector>

#include "winhost/system_proxy.h"

namespace pellora::winhost {

struct GnomeProxyHost {
  std::string host;
  int port = 0;
  bool operator==(const GnomeProxyHost&) const = default;
};

struct GnomeProxySettings {
  std::string mode = "none";
  GnomeProxyHost http, https, ftp, socks;
  std::vector<std::string> ignoreHosts;
  std::string autoconfigUrl;
};

// The settings for `state`; nullopt when Server has no GNOME form (an unknown
// protocol name, a port that is not a number from 1 to 65535).
std::optional<GnomeProxySettings> ToGnome(const ProxyState& state);

ProxyState FromGnome(const GnomeProxySettings& settings);

}  // namespace pellora::winhost
