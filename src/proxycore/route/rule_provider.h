#pragma once

// Keeps one rule provider's contents current. The file under the home
// folder (reached only beneath it: no symbolic link leads out) is loaded
// first; an "http" provider is then fetched over HTTPS
// when the file is missing or older than "interval" seconds, and again
// every "interval" seconds. A good answer (status 200) replaces the file
// (written aside and renamed) and the loaded set; a failure keeps both and
// is retried after at most a minute.

#include <filesystem>

#include "proxycore/config/config.h"
#include "proxycore/fetch/http_fetch.h"
#include "proxycore/route/rule_sets.h"

namespace pellora::proxycore::route {

// Loads the provider's file, if any, into `sets`. Returns its age, or
// nullopt when there is no readable file.
std::optional<std::chrono::seconds> LoadRuleProviderFile(const config::RuleProvider& provider,
                                                         const std::filesystem::path& home, RuleSets& sets);

// Runs for the life of the process (returns at once for a "file" provider
// or an interval of 0 with a loaded file). `sets` must outlive it.
asio::awaitable<void> KeepRuleProvider(asio::any_io_executor executor, config::RuleProvider provider,
                                       std::filesystem::path home, RuleSets& sets, fetch::DialFunction dial,
                                       std::string extra_ca_file);

}  // namespace pellora::proxycore::route
