#pragma once

// The records that cross between the session, the service client and the
// tunnel engine. Their JSON forms use the service's member names; written,
// every member appears in declared order, empty ones included; read, unknown
// members are ignored and missing ones stay empty.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace pellora::platform {

// The installation that asks for service.
struct Device {
  std::string ID;          // "id": "windows-" and 32 hex digits
  std::string Name;        // "name": the computer's host name
  std::string Platform;    // "platform"
  std::string AppVersion;  // "app_version"
  std::string Core;        // "core": the configuration dialect of the core
};

// A device identity handed out with a pick; decoded, never read.
struct ProviderDevice {
  std::string HWID;       // "hwid"
  std::string UserAgent;  // "ua"
  std::string Model;      // "model"
  std::string OS;         // "os"
};

// One server of a pick's alternative list.
struct Node {
  std::string ID;                 // "subscription_id", unique within a pick
  std::string Country;            // "country"
  std::string Config;             // "config_json": an outbound configuration text
  std::vector<std::string> Tags;  // "tags"
};

inline constexpr const char* kProtocolAmneziaWG = "amneziawg";

// One server assignment.
struct Pick {
  std::string ID;                           // "subscription_id"
  std::string Protocol;                     // "protocol"
  std::string Config;                       // "config_json"
  std::string Slot;                         // "slot_token": the lease; may be empty
  std::string Country;                      // "country"
  std::string Service;                      // "service": the serving provider's name
  std::string Fallback;                     // "fallback": non-empty when no proxy server was assigned
  platform::ProviderDevice ProviderDevice;  // "provider_device"
  std::vector<Node> Nodes;                  // "servers"
};

// Byte counters of the running tunnel since its core started.
struct Traffic {
  uint64_t Upload = 0;
  uint64_t Download = 0;
};

void to_json(json::Value& out, const Device& device);
void to_json(json::Value& out, const ProviderDevice& device);
void to_json(json::Value& out, const Node& node);
void to_json(json::Value& out, const Pick& pick);

bool Read(const json::Value& in, Device& out);
bool Read(const json::Value& in, ProviderDevice& out);
bool Read(const json::Value& in, Node& out);
bool Read(const json::Value& in, Pick& out);

}  // namespace pellora::platform
