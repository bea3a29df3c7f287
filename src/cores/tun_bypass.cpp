#include <algorithm>
#include <set>
#include <thread>

#include "cores/ip_address.h"
#include "cores/outbound_translation.h"
#include "cores/runtime_config.h"
#include "endpoints/endpoints.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kMaxResolvedNames = 8;

// The bypass list under construction: IPv4 addresses in dotted form, each
// once, in the order of adding. Other texts are ignored.
class AddressList {
 public:
  void Add(std::string_view text) {
    auto dotted = DottedIPv4(text);
    if (dotted && seen_.insert(*dotted).second) list_.push_back(std::move(*dotted));
  }
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> list_;
};

void AddName(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<std::string> tunBypassIPs(const Context& ctx, const platform::Pick& pick, const RuntimeOptions& options,
                                      const HostResolver& resolve) {
  AddressList addresses;
  addresses.Add(endpoints::PrimaryResolverIPv4());
  addresses.Add(endpoints::SecondaryResolverIPv4());
  if (!options.BridgeEndpoint.empty()) addresses.Add(options.BridgeEndpoint);

  // Names in a fixed order so that the same pick gives the same list.
  std::vector<std::string> names{endpoints::ServiceDomain()};
  if (options.BlockAds) AddName(names, endpoints::AdBlockResolverHost());
  std::vector<const std::string*> configs{&pick.Config};
  for (const auto& node : pick.Nodes) configs.push_back(&node.Config);
  for (const std::string* config : configs) {
    for (const auto& server : configServers(*config)) {
      if (ParseIp(server)) {
        addresses.Add(server);
      } else {
        AddName(names, server);
      }
    }
  }
  if (names.size() > kMaxResolvedNames) names.resize(kMaxResolvedNames);

  // One task per name; each writes only its own slot, and the joins below
  // order every write before the merge.
  std::vector<std::vector<std::string>> resolved(names.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < names.size(); ++i) {
      tasks.emplace_back([&, i] { resolved[i] = resolve(ctx, names[i]); });
    }
  }
  for (const auto& found : resolved) {
    for (const auto& address : found) addresses.Add(address);
  }
  return addresses.Take();
}

}  // namespace pellora::cores
