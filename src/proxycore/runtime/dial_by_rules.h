#pragma once

// The one way the core opens a stream by its rules: the router's decision,
// the outbound it names (through its groups) and that outbound's dial. Used
// for clients' connections and for the core's own (a nameserver reached by
// the rules).

#include <memory>
#include <string>
#include <vector>

#include "net/stream.h"
#include "proxycore/route/router.h"
#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::runtime {

struct RuledDial {
  route::Decision decision;
  std::vector<std::string> chains;      // the outbound first, then the groups; empty when none
  bool rejected = false;                // the rules lead to REJECT or to no outbound
  std::unique_ptr<net::Stream> remote;  // null when rejected or the dial failed
  error_code error;                     // why the dial failed
};

// Dials the destination of `m` (its host name, else its address). Matching
// may fill in what the rules looked up (the process).
asio::awaitable<RuledDial> DialByRules(const Runtime& rt, route::Metadata& m);

}  // namespace pellora::proxycore::runtime
