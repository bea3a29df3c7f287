#include "proxycore/route/rule_provider.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/file_beneath.h"
#include "net/capture.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::route {
namespace {

constexpr std::size_t kMaxListBytes = 32 << 20;
constexpr std::chrono::seconds kRetryAfterFailure{60};

std::shared_ptr<const DomainSet> ParseList(std::string_view text) {
  auto set = std::make_shared<DomainSet>();
  set->AddLines(text);
  return set;
}

asio::awaitable<void> Sleep(asio::any_io_executor executor, std::chrono::seconds d) {
  asio::steady_timer timer(executor, d);
  {
    error_code ignored;
    co_await timer.async_wait(net::Capture(ignored));
  }
}

}  // namespace

std::optional<std::chrono::seconds> LoadRuleProviderFile(const config::RuleProvider& provider,
                                                         const std::filesystem::path& home, RuleSets& sets) {
  auto file = ReadFileBeneath(home, provider.path, kMaxListBytes);
  if (!file) {
    if (file.error().code() != std::errc::no_such_file_or_directory) {
      log::Warning("rule-provider " + provider.name + ": cannot read " + provider.path + ": " + file.error().text());
    }
    return std::nullopt;
  }
  auto set = ParseList(file->bytes);
  log::Info("rule-provider " + provider.name + ": loaded " + std::to_string(set->size()) + " entries from file");
  sets.Replace(provider.name, std::move(set));
  auto age = std::chrono::system_clock::now() - file->modified;
  return std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(age));
}

asio::awaitable<void> KeepRuleProvider(asio::any_io_executor executor, config::RuleProvider provider,
                                       std::filesystem::path home, RuleSets& sets, fetch::DialFunction dial,
                                       std::string extra_ca_file) {
  auto age = LoadRuleProviderFile(provider, home, sets);
  if (provider.type != "http") co_return;
  const std::chrono::seconds interval(provider.interval);
  std::chrono::seconds wait(0);
  if (age && (interval.count() == 0 || *age < interval)) {
    if (interval.count() == 0) co_return;
    wait = interval - *age;
  }
  while (true) {
    if (wait.count() > 0) co_await Sleep(executor, wait);
    fetch::Request request{.url = provider.url, .max_body = kMaxListBytes, .timeout = std::chrono::seconds(60)};
    auto response = co_await fetch::Fetch(executor, dial, std::move(request), extra_ca_file);
    if (response && response->status == 200) {
      auto set = ParseList(response->body);
      if (auto written = ReplaceFileBeneath(home, provider.path, response->body); !written) {
        log::Warning("rule-provider " + provider.name + ": cannot write " + provider.path + ": " +
                     written.error().text());
      }
      log::Info("rule-provider " + provider.name + ": updated, " + std::to_string(set->size()) + " entries");
      sets.Replace(provider.name, std::move(set));
      if (interval.count() == 0) co_return;
      wait = interval;
    } else {
      std::string why = response ? "status " + std::to_string(response->status) : response.error().text();
      log::Warning("rule-provider " + provider.name + ": update failed (" + why + "); keeping the last good copy");
      wait = interval.count() > 0 ? std::min(interval, kRetryAfterFailure) : kRetryAfterFailure;
    }
  }
}

}  // namespace pellora::proxycore::route
