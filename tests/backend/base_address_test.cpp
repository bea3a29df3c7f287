/*
 * Runs a table of candidate base addresses through Client::New, where an accepted one must come
 * back from base() in its kept form and a refused one must carry the kBadBaseAddress text.
 */
#include <gtest/gtest.h>

#include "backend/client.h"

namespace pellora::backend {
namespace {

// The testnet unit's service domain is "pellora.localhost".
TEST(ClientNew, AcceptsOnlyTheServiceDomainOverHttps) {
  struct Case {
    const char* base;
    const char* kept;  // nullptr: rejected
  };
  // A lone trailing slash is dropped, but an explicit port stays even when it is the https
  // default, so ":443/" is kept as ":443". Ports 443 and 8443 pass while 80 and 9443 do not, and
  // an upper-case host is refused rather than folded to lower case.
  const Case cases[] = {
      {"https://pellora.localhost:8443", "https://pellora.localhost:8443"},
      {"https://pellora.localhost", "https://pellora.localhost"},
      {"https://pellora.localhost/", "https://pellora.localhost"},
      {"https://pellora.localhost:443/", "https://pellora.localhost:443"},
      {"https://pellora.localhost:80", nullptr},
      {"https://pellora.localhost:9443", nullptr},
      {"http://pellora.localhost:8443", nullptr},
      {"https://pellora.localhost:8443/api", nullptr},
      {"https://pellora.localhost:8443?x=1", nullptr},
      {"https://pellora.localhost:8443#top", nullptr},
      {"https://user@pellora.localhost:8443", nullptr},
      {"https://user:pw@pellora.localhost", nullptr},
      {"https://PELLORA.localhost:8443", nullptr},
      {"https://pellora.localhost.evil.example", nullptr},
      {"https://evil.example/pellora.localhost", nullptr},
      {"pellora.localhost:8443", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto client = Client::New(c.base);
    if (c.kept) {
      ASSERT_TRUE(client) << c.base;
      EXPECT_EQ(client->base(), c.kept);
    } else {
      ASSERT_FALSE(client) << c.base;
      EXPECT_EQ(client.error().text(), kBadBaseAddress);
    }
  }
}

}  // namespace
}  // namespace pellora::backend
