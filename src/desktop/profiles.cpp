#include "desktop/profiles.h"

#include "winhost/private_state.h"

namespace pellora::desktop {
namespace {

constexpr std::size_t kMaxServiceBytes = 120;
constexpr std::size_t kMaxCountryBytes = 8;

bool SameConnection(const ProfileEntry& a, const ProfileEntry& b) {
  return a.Service == b.Service && a.Country == b.Country && a.Free == b.Free;
}

}  // namespace

void to_json(json::Value& out, const ProfileEntry& entry) {
  out = json::Value::object();
  out["service"] = entry.Service;
  out["country"] = entry.Country;
  out["free"] = entry.Free;
  out["at"] = entry.At;
}

bool Read(const json::Value& in, ProfileEntry& out) {
  return json::Reader(in)
      .Field("service", out.Service)
      .Field("country", out.Country)
      .Field("free", out.Free)
      .Field("at", out.At)
      .ok();
}

void RecordProfile(const std::filesystem::path& dir, const ProfileEntry& entry) {
  if (entry.Service.size() > kMaxServiceBytes || entry.Country.size() > kMaxCountryBytes) return;
  std::vector<ProfileEntry> history{entry};
  std::vector<ProfileEntry> stored;
  if (winhost::LoadPrivate(dir / kProfilesFile, stored)) {
    for (const auto& old : stored) {
      if (history.size() == kMaxProfiles) break;
      if (!SameConnection(old, entry)) history.push_back(old);
    }
  }
  const std::string text = json::Write(json::Value(history));
  if (text.size() > kMaxProfilesBytes) return;
  (void)winhost::SavePrivateText(dir / kProfilesFile, text);
}

std::vector<ProfileEntry> LoadProfiles(const std::filesystem::path& dir) {
  std::vector<ProfileEntry> stored;
  if (!winhost::LoadPrivate(dir / kProfilesFile, stored)) return {};
  return stored;
}

}  // namespace pellora::desktop
