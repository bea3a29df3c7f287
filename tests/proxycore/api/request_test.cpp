#include "proxycore/api/request.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::api {
namespace {

TEST(ApiRequestTest, DecodesPathSegmentsAndQuery) {
  Request r;
  ASSERT_TRUE(ParseTarget("/proxies/a%20b%2Fc/delay?timeout=2500&url=https%3A%2F%2Fcheck.example%2Fgen_204", r));
  EXPECT_EQ(r.segments, (std::vector<std::string>{"proxies", "a b/c", "delay"}));
  EXPECT_EQ(r.query["timeout"], "2500");
  EXPECT_EQ(r.query["url"], "https://check.example/gen_204");
  ASSERT_TRUE(ParseTarget("/", r));
  EXPECT_TRUE(r.segments.empty());
  EXPECT_FALSE(ParseTarget("/proxies/%2", r));
  EXPECT_FALSE(ParseTarget("/proxies/%zz", r));
}

TEST(ApiRequestTest, AcceptsOnlyTheExactBearer) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(Authorized("Bearer " + secret, secret));
  EXPECT_FALSE(Authorized("Bearer " + secret + "x", secret));
  EXPECT_FALSE(Authorized("Bearer " + secret.substr(1), secret));
  EXPECT_FALSE(Authorized("bearer " + secret, secret));
  EXPECT_FALSE(Authorized(secret, secret));
  EXPECT_FALSE(Authorized("", secret));
}

}  // namespace
}  // namespace pellora::proxycore::api
