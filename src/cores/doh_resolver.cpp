/*
 * Looks up a host's A records with one HTTPS GET to the primary resolver and keeps the public IPv4
 * addresses. PrimaryResolverURL builds the address, which DnsSection also writes into the core's
 * configuration. dohResolve adds the query, decodes the JSON reply into DohAnswer and filters its
 * records. A failure at any step gives an empty list, which sends ResolveIPv4 on to UDP.
 */
#include "cores/doh_resolver.h"

#include "base/http_client.h"
#include "base/json.h"
#include "base/query_escape.h"
#include "cores/ip_address.h"
#include "cores/public_ipv4.h"
#include "endpoints/endpoints.h"

namespace pellora::cores {
namespace {

// ResolveIPv4 starts its UDP query after this one ends, so a silent server delays the fallback by
// this long.
constexpr std::chrono::milliseconds kLimit{2000};
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

struct DohRecord {
  std::string data;
  int type = 0;
};
struct DohAnswer {
  std::vector<DohRecord> Answer;
};

bool Read(const json::Value& v, DohRecord& out) {
  return json::Reader(v).Field("data", out.data).Field("type", out.type).ok();
}
bool Read(const json::Value& v, DohAnswer& out) { return json::Reader(v).Field("Answer", out.Answer).ok(); }

}  // namespace

std::string PrimaryResolverURL() {
  std::string url = "https://" + endpoints::PrimaryResolverIPv4();
  if (auto port = endpoints::PrimaryResolverHttpsPort(); port != 443) url += ":" + std::to_string(port);
  return url + "/dns-query";
}

std::vector<std::string> dohResolve(const Context& ctx, std::string_view name) {
  http::Request request;
  // Escaping keeps characters such as "&" in the name from adding query parameters.
  request.url = PrimaryResolverURL() + "?name=" + QueryEscape(name) + "&type=A";
  request.headers = {{"Accept", "application/dns-json"}};
  request.timeout = kLimit;
  request.max_body = kMaxAnswerBytes;
  request.follow_redirects = true;
  // Straight to the resolver's address: a proxy from the environment would
  // put another party, and a name lookup for the proxy itself, in between.
  request.proxy = http::ProxyUse::kNone;
  request.ca_file = endpoints::TrustedCAFile();
  http::Client client;
  auto response = client.Do(ctx, request);
  if (!response || response->body_unreadable) return {};

  DohAnswer answer;
  if (!json::Decode(response->body, answer)) return {};
  std::vector<std::string> found;
  for (const auto& record : answer.Answer) {
    // An answer may also carry CNAME records (type 5), whose data is a name. IsPublicIPv4 has to
    // pass first, because the optional from DottedIPv4 is dereferenced below without a check.
    if (record.type != 1 || !IsPublicIPv4(record.data)) continue;
    found.push_back(*DottedIPv4(record.data));
  }
  return found;
}

}  // namespace pellora::cores
