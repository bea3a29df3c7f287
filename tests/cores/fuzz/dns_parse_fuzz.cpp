// dnsParseA and dnsAnswersQuery on arbitrary answers: no crash, no read past
// the message, and every address returned is a public IPv4 address.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cores/dns_message.h"
#include "cores/public_ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  for (const auto& address : pellora::cores::dnsParseA(message)) {
    if (!pellora::cores::IsPublicIPv4(address)) std::abort();
  }
  static const std::string query = *pellora::cores::dnsQuery("a.bc", 0xABCD);
  (void)pellora::cores::dnsAnswersQuery(query, message);
  return 0;
}
