#pragma once

// The connection history: profiles.json, a protected state file in the data
// folder holding the newest 20 connections (at most 8,192 bytes of JSON),
// newest first, one entry per service, country and kind.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace pellora::desktop {

inline constexpr const char* kProfilesFile = "profiles.json";
inline constexpr std::size_t kMaxProfiles = 20;
inline constexpr std::size_t kMaxProfilesBytes = 8192;

struct ProfileEntry {
  std::string Service;  // "service"
  std::string Country;  // "country"
  bool Free = false;    // "free": an AmneziaWG profile
  std::string At;       // "at": UTC, "2006-01-02T15:04:05Z"
};

void to_json(json::Value& out, const ProfileEntry& entry);
bool Read(const json::Value& in, ProfileEntry& out);

// Puts `entry` first in the history of `dir`, dropping older entries of the
// same service, country and kind and keeping at most 20. An unreadable
// history is replaced; when the result would break a limit (8,192 bytes, a
// service over 120 bytes, a country over 8 bytes) the history stays as it
// was. Never fails: the history must not stop a connection.
void RecordProfile(const std::filesystem::path& dir, const ProfileEntry& entry);

// The stored history, newest first; empty when missing or unreadable.
std::vector<ProfileEntry> LoadProfiles(const std::filesystem::path& dir);

}  // namespace pellora::desktop
