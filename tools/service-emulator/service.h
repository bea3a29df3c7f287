#pragma once

// The emulated service: the HTTPS API the desktop program calls, the files it
// downloads and the connectivity-check endpoint, over a World and the live
// state that calls change (key bindings, public access keys, slot leases).
//
// Slot leases expire when no heartbeat renewed them within the world's slot
// TTL; a disconnect frees one at once. Expired slots are dropped lazily at the
// next request.
//
// Not thread-safe: the server calls it from its one I/O thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "exchange.h"
#include "world.h"

namespace pellora::emulator {

using Clock = std::chrono::steady_clock;

// The device identifier of a request body: "device"."id", else "device_id".
std::string DeviceIDOf(const json::Value& body);

class Service {
 public:
  explicit Service(World world) : world_(std::move(world)) {}

  // Every path outside the control area; unknown paths answer 404.
  Reply Handle(const Request& request);

  World& world() { return world_; }
  // The live slots, for the control area.
  json::Value Slots();

 private:
  struct Slot {
    std::string key;
    std::string device_id;
    std::string node_id;
    uint64_t bytes_up = 0;
    uint64_t bytes_down = 0;
    Clock::time_point expires;
  };
  // The access a key grants: its record (null for public access keys) or an
  // error reply when it grants none.
  struct Grant {
    AccessKey* key = nullptr;
    bool public_pool = false;
  };

  Reply post(const std::string& path, const json::Value& body);
  Reply get(const Request& request);

  Reply pick(const json::Value& body);
  Reply heartbeat(const json::Value& body);
  Reply disconnect(const json::Value& body);
  Reply check(const json::Value& body);
  Reply rebind(const json::Value& body);
  Reply publicAccess(const json::Value& body);
  Reply privateAWG(const json::Value& body);
  Reply logIntake(const json::Value& body);
  Reply countries(const Request& request);

  AccessKey* findKey(const std::string& key);
  // Checks that `key` may be used from `device_id`; binds an unbound key.
  std::variant<Grant, Reply> admit(const std::string& key, const std::string& device_id, bool bind);
  void dropExpiredSlots();
  std::vector<const NodeEntry*> pool(bool public_pool) const;

  World world_;
  std::map<std::string, Slot> slots_;               // by slot token
  std::map<std::string, std::string> public_keys_;  // public access key -> device id
};

}  // namespace pellora::emulator
