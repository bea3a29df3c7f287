#include "update/update_rules.h"

#include <gtest/gtest.h>

namespace pellora::update {
namespace {

TEST(NewerVersion, ComparesThreeNumbers) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.5", "0.1.10", true},  // numbers, not texts
      {"0.1.5", "0.1.5", false},      {"0.1.5", "0.1.4", false},
      {"0.1.5", "0.2.0", true},       {"0.1.5", "v1.0.0", true},
      {"v0.1.5", "0.1.6", true},      {"0.1.5", "0000.0001.0006", true},  // leading zeros, four characters
      {"0.1.5", "+1.0.0", true},                                          // a sign is read
      {"0.1.5", "-0.2.0", true},                                          // minus zero is not negative
      {"0.1.5", "V1.0.0", false},                                         // capital V is unreadable
      {"0.1.5", "vv1.0.0", false},    {"0.1.5", "0.2", false},
      {"0.1.5", "1.0.0-beta", false}, {"0.1.5", "1.2.3.4", false},
      {"0.1.5", "1..3", false},       {"0.1.5", "0.1.12345", false},
      {"0.1.5", "0.-1.9", false},     {"0.1.5", "+-1.0.0", false},
      {"0.1.5", " 1.0.0", false},     {"0.1.5", "", false},
      {"x.y.z", "9.9.9", false},  // unreadable current version
      {"0.1", "9.9.9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewerVersion(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
  }
}

// The testnet unit's service domain is "pellora.localhost".
TEST(SafeWindowsUpdateURL, AcceptsOnlyDownloadsOnTheServiceDomain) {
  struct Case {
    const char* link;
    bool safe;
  };
  const Case cases[] = {
      {"https://pellora.localhost/download/win", true},
      {"https://pellora.localhost/download/setup-1.2.zip", true},
      {"https://pellora.localhost:8443/download/win", true},
      {"https://pellora.localhost:443/download/setup.zip", true},
      {"https://PELLORA.LOCALHOST/download/win", true},
      {"https://pellora.localhost/download/a%20b.zip", true},
      {"https://pellora.localhost/download/win/", false},
      {"https://pellora.localhost/downloads/x.zip", false},
      {"https://pellora.localhost/download/x.ZIP", false},
      {"https://pellora.localhost/download/../x.zip", false},
      {"https://pellora.localhost/download/%2E%2E/x.zip", false},
      {"https://pellora.localhost/download/%2e%2e/x.zip", false},
      {"https://pellora.localhost/download/win?y=1", false},
      {"https://pellora.localhost/download/x.zip?y=1", false},
      {"https://pellora.localhost/download/win#frag", false},
      {"https://user@pellora.localhost/download/win", false},
      {"https://pellora.localhost:8080/download/win", false},
      {"http://pellora.localhost/download/win", false},
      {"https://other.localhost/download/win", false},
      {"https://pellora.localhost.evil.example/download/win", false},
      {"https://pellora.localhost/download/%zz.zip", false},
      {"https://pellora.localhost/download/win\n", false},
      {"/download/win", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeWindowsUpdateURL(c.link), c.safe) << c.link;
  // A NUL would end the link early for whoever opens it.
  EXPECT_FALSE(SafeWindowsUpdateURL(std::string_view("https://pellora.localhost/download/win\0.exe", 43)));
}

}  // namespace
}  // namespace pellora::update
