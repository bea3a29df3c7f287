// Feeds arbitrary bytes to every parser that reads what a client, a DNS
// server or a configuration file sends: the first byte picks the parser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxycore/api/request.h"
#include "proxycore/config/config.h"
#include "proxycore/inbound/http_request.h"
#include "proxycore/route/domain_set.h"
#include "proxycore/route/rule.h"
#include "wire/dns_message.h"
#include "wire/socks5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace core = pellora::proxycore;
  namespace wire = pellora::wire;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      if (auto n = wire::Socks5GreetingSize(in); n && *n > 0) wire::Socks5GreetingOffers(in, wire::kSocks5NoAuth);
      if (auto n = wire::Socks5RequestSize(in); n && *n > 0) wire::ParseSocks5Request(in);
      break;
    case 1:
      wire::ParseSocks5Datagram(in);
      break;
    case 2:
      if (std::size_t head = core::inbound::http::HeadSize(in))
        core::inbound::http::ParseProxyRequest(in.substr(0, head));
      break;
    case 3:
      wire::ParseAnswer(in, 0);
      break;
    case 4:
      if (auto q = wire::ParseQuestion(in)) wire::BuildResponse(in, *q, {"\x7f\x00\x00\x01"}, 1, 0);
      break;
    case 5:
      core::config::Parse(in);
      break;
    case 6: {
      core::route::DomainSet set;
      set.AddLines(in);
      set.Contains(in.substr(0, 64));
      core::route::ParseRule(in);
      break;
    }
    default: {
      core::api::Request request;
      core::api::ParseTarget(in, request);
      break;
    }
  }
  return 0;
}
