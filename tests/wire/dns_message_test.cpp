#include "wire/dns_message.h"

#include <gtest/gtest.h>

namespace pellora::wire {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A response to "www.example" A (id 7) with the given answer count and records.
std::string Response(int answers, const std::string& records) {
  std::string m = *BuildQuery(7, "www.example", kTypeA);
  m[2] = static_cast<char>(0x81);
  m[3] = static_cast<char>(0x80);
  m[7] = static_cast<char>(answers);
  return m + records;
}

// `count` labels "a" closed by the root label: 2 * count + 1 bytes.
std::string Labels(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += Bytes({1, 'a'});
  return out + Bytes({0});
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

TEST(DnsMessageTest, QueryNamesUpTo253Bytes) {
  std::string label(63, 'x');
  std::string longest = label + "." + label + "." + label + "." + std::string(61, 'x');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_TRUE(BuildQuery(1, longest, kTypeA));
  EXPECT_TRUE(BuildQuery(1, longest + ".", kTypeA));
  EXPECT_FALSE(BuildQuery(1, longest + "x", kTypeA));
  EXPECT_FALSE(BuildQuery(1, "a.bc..", kTypeA));
  EXPECT_FALSE(BuildQuery(1, ".", kTypeA));
  EXPECT_EQ(BuildQuery(1, "a.bc", kTypeAAAA)->substr(18), Bytes({0, 28, 0, 1}));
}

TEST(DnsMessageTest, ReadsIPv6RecordsAndTheSmallestTtl) {
  std::string records = Bytes({0xc0, 12,   0, 28, 0, 1, 0, 0, 0, 90, 0, 16, 0x20, 1,
                               0x0d, 0xb8, 0, 0,  0, 0, 0, 0, 0, 0,  0, 0,  0,    1}) +  // AAAA, ttl 90
                        Bytes({0xc0, 12, 0, 28, 0, 1, 0, 1, 0,    0,    0,   16, 0, 0,
                               0,    0,  0, 0,  0, 0, 0, 0, 0xff, 0xff, 192, 0,  2, 1}) +  // AAAA, ttl 65536
                        Bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 20, 0, 16}) +
                        std::string(16, '\1') +                                          // A of 16 bytes
                        Bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 40, 0, 4, 192, 0, 2, 7});  // A, ttl 40
  auto parsed = ParseAnswer(Response(4, records), 7);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"2001:db8::1", "::ffff:192.0.2.1", "192.0.2.7"}));
  EXPECT_EQ(parsed->ttl, 40u);  // the skipped record's 20 does not count
}

TEST(DnsMessageTest, FollowsNameFormsAndRefusesOthers) {
  const std::string a_record = Bytes({0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 7});
  struct Case {
    const char* what;
    std::string name;  // the answer's owner name
    bool ok;
  } cases[] = {
      {"pointer", Bytes({0xc0, 12}), true},
      {"labels then a pointer", Bytes({3, 'w', 'w', 'w', 0xc0, 16}), true},
      {"uncompressed", Bytes({3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}), true},
      {"root", Bytes({0}), true},
      {"127 labels, 255 bytes", Labels(127), true},
      {"128 labels", Labels(128), false},
      // Read as lengths, these would skip to a root label.
      {"label type 01", Bytes({0x41}) + std::string(0x41, 'a') + Bytes({0}), false},
      {"label type 10", Bytes({0x81}) + std::string(0x81, 'a') + Bytes({0}), false},
  };
  for (const auto& c : cases) {
    auto parsed = ParseAnswer(Response(1, c.name + a_record), 7);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.what;
    if (parsed) {
      EXPECT_EQ(parsed->addresses, std::vector<std::string>{"192.0.2.7"}) << c.what;
    }
  }
}

TEST(DnsMessageTest, TruncatedMessagesAreRefused) {
  std::string answer =
      Response(2, Bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 7}) +
                      Bytes({3, 'w', 'w', 'w', 0xc0, 16, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 8}));
  ASSERT_TRUE(ParseAnswer(answer));
  for (std::size_t n = 0; n < answer.size(); ++n) EXPECT_FALSE(ParseAnswer(answer.substr(0, n))) << n;
  std::string query = *BuildQuery(7, "www.example", kTypeA);
  ASSERT_TRUE(ParseQuestion(query));
  for (std::size_t n = 0; n < query.size(); ++n) EXPECT_FALSE(ParseQuestion(query.substr(0, n))) << n;
}

TEST(DnsMessageTest, QuestionsHoldOnlyPlainLabels) {
  std::string query = *BuildQuery(7, "www.example", kTypeA);
  std::string header = query.substr(0, 12);
  for (int kind : {0x40, 0x80, 0xc0}) {  // read as a length, each would skip to a root label
    std::string bogus = header + Bytes({kind}) + std::string(kind, 'a') + Bytes({0, 0, 1, 0, 1});
    EXPECT_FALSE(ParseQuestion(bogus)) << kind;
  }
  std::string no_question = query;
  no_question[5] = 0;
  EXPECT_FALSE(ParseQuestion(no_question));
}

TEST(DnsMessageTest, ResponseLayout) {
  std::string query = *BuildQuery(0x1234, "a.bc", kTypeA);
  auto q = ParseQuestion(query);
  ASSERT_TRUE(q);
  EXPECT_EQ(BuildResponse(query, *q, {Bytes({198, 18, 0, 2})}, 0x01020304, 0),
            Bytes({0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 1,   'a', 2, 'b', 'c', 0, 0, 1, 0, 1,  //
                   0xc0, 12,   0,    1,    0, 1, 1, 2, 3, 4, 0, 4, 198, 18,  0, 2}));
  auto failure = ParseAnswer(BuildResponse(query, *q, {}, 60, 3));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rcode, 3);
  EXPECT_TRUE(failure->addresses.empty());
}

}  // namespace
}  // namespace pellora::wire
