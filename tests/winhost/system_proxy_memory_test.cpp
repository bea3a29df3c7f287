// Without a settings store that other programs read, GLib keeps settings in
// memory; the proxy operations must then fail instead of reporting a change
// that nobody sees.

#include <gtest/gtest.h>

#include <cstdlib>

#include "winhost/system_proxy.h"
#include "winhost/temp_home.h"

namespace pellora::winhost {
namespace {

const bool kMemoryBackend = (testing::SettingsHome("memory"), true);

TEST(SystemProxyWithoutAStore, QueryAndSetFail) {
  auto query = QueryProxy();
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().text(), kProxyQueryFailed);
  auto set = SetProxy({kProxyTypeDirect | kProxyTypeProxy, "127.0.0.1:7890", "<local>", ""});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), kProxyUpdateFailed);
  EXPECT_EQ(RestoreProxy({}, {}).error().text(), kProxyQueryFailed);
}

}  // namespace
}  // namespace pellora::winhost
