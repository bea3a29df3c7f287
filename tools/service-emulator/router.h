#pragma once

// Router: every request the server reads comes here. Requests under
// /_control/ script the emulator (see README.md); every other request is
// recorded, then answered by the service, altered by the fault ordered for
// its path, if any.
//
// Not thread-safe: the server calls it from its one I/O thread.

#include <deque>

#include "exchange.h"
#include "faults.h"
#include "service.h"
#include "world.h"

namespace pellora::emulator {

class Router {
 public:
  explicit Router(World world) : initial_(world), service_(std::move(world)) {}

  Reply Handle(const Request& request);

 private:
  // The control area: reset, faults, recorded requests, world, slots.
  Reply control(const Request& request);
  json::Value recorded(const std::string& path_filter) const;

  static constexpr std::size_t kRecordLimit = 2000;

  const World initial_;
  Service service_;
  Faults faults_;
  std::deque<Request> recorded_;  // oldest first, at most kRecordLimit
};

}  // namespace pellora::emulator
