#pragma once

// What crosses between the desktop program and the AWG worker: the one JSON
// record on the worker's standard input, and its ready line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cores/resolve.h"

namespace pellora::desktop {

inline constexpr std::string_view kWorkerReadyLine = R"({"ready":true})";
// The ready line is looked for in at most this many bytes.
inline constexpr std::size_t kWorkerReadyLimit = 256;

struct WorkerRecord {
  std::string Address;                          // "address": normalised interface address
  std::optional<std::vector<std::string>> DNS;  // "dns": as received, null when none
  int MTU = 0;                                  // "mtu": as received, 0 when absent
  std::string Password;                         // "password": the bridge's SOCKS5 password
  int Port = 0;                                 // "port": the bridge's SOCKS5 port
  std::string UAPI;                             // "uapi": with the endpoint resolved
};

// The record as one JSON object (members in name order) and a newline.
std::string WorkerRecordLine(const WorkerRecord& record);

struct ResolvedUapi {
  std::string uapi;      // the text with its endpoint= line on an address
  std::string endpoint;  // that address; empty when the text has no endpoint
};

// Rewrites the endpoint= line of a normalised UAPI text to the first address
// `resolve` finds for its host with `ctx`, keeping the port (an IPv6 address
// goes in brackets). Errors: "AWG endpoint invalid" (not host:port), "AWG
// endpoint DNS failed" (no address).
Result<ResolvedUapi> ResolveUapiEndpoint(const Context& ctx, std::string_view uapi, const cores::HostResolver& resolve);

// Whether the worker's first output is its ready line: a whole line (ended
// by "\n") that, without surrounding white space, is exactly the ready line.
bool IsWorkerReady(std::string_view firstOutput);

}  // namespace pellora::desktop
