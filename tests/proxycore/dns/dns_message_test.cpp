#include "proxycore/dns/dns_message.h"

#include <gtest/gtest.h>

#include "proxycore/dns/nameserver.h"

namespace pellora::proxycore::dns {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(DnsMessageTest, BuildsQueries) {
  EXPECT_EQ(BuildQuery(0xabcd, "a.bc", kTypeA),
            Bytes({0xab, 0xcd, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1}));
  EXPECT_EQ(BuildQuery(1, "a.bc.", kTypeA), BuildQuery(1, "a.bc", kTypeA));
  EXPECT_FALSE(BuildQuery(1, "a..bc", kTypeA));
  EXPECT_FALSE(BuildQuery(1, std::string(64, 'x') + ".com", kTypeA));
  EXPECT_FALSE(BuildQuery(1, "", kTypeA));
}

TEST(DnsMessageTest, ReadsAddressRecordsAfterACname) {
  std::string query = *BuildQuery(7, "www.example", kTypeA);
  std::string answer = query;
  answer[2] = static_cast<char>(0x81);
  answer[3] = static_cast<char>(0x80);
  answer[7] = 3;                                                               // three answers
  answer += Bytes({0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xc0, 16});        // CNAME
  answer += Bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 203, 0, 113, 7});  // A, ttl 30
  answer += Bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 10, 0, 0, 1});      // A, ttl 256
  auto parsed = ParseAnswer(answer, 7);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"203.0.113.7", "10.0.0.1"}));
  EXPECT_EQ(parsed->ttl, 30u);
  EXPECT_FALSE(ParseAnswer(answer, 8));                               // another identifier
  EXPECT_FALSE(ParseAnswer(answer.substr(0, answer.size() - 2), 7));  // cut record
  EXPECT_FALSE(ParseAnswer(query, 7));                                // not a response
}

TEST(DnsMessageTest, AnswersQuestionsWithGivenAddresses) {
  std::string query = *BuildQuery(0x1234, "Fake.Example", kTypeA);
  auto q = ParseQuestion(query);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->id, 0x1234);
  EXPECT_EQ(q->name, "fake.example");
  EXPECT_EQ(q->type, kTypeA);
  std::string reply = BuildResponse(query, *q, {Bytes({198, 18, 0, 2})}, 1, 0);
  auto parsed = ParseAnswer(reply, 0x1234);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rcode, 0);
  EXPECT_EQ(parsed->addresses, std::vector<std::string>{"198.18.0.2"});
  EXPECT_FALSE(ParseQuestion(reply));  // a response is no question
  EXPECT_FALSE(ParseQuestion(query.substr(0, 14)));
}

TEST(NameserverTest, ReadsTheSupportedForms) {
  auto doh = ParseNameserver("https://adblock.localhost:9443/dns-query");
  ASSERT_TRUE(doh);
  EXPECT_EQ(doh->kind, Nameserver::Kind::kHttps);
  auto plain = ParseNameserver("77.88.8.8");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, Nameserver::Kind::kUdp);
  EXPECT_EQ(plain->port, 53);
  auto with_port = ParseNameserver("udp://127.0.0.1:9053");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->ip, "127.0.0.1");
  EXPECT_EQ(with_port->port, 9053);
  for (const char* bad : {"tls://1.1.1.1", "dns.example", "http://1.1.1.1/dns-query", "1.1.1.1:0"}) {
    EXPECT_FALSE(ParseNameserver(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::dns
