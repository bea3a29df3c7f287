/*
 * Checks DNS message building and parsing against bytes written out in hex, and then the address
 * and escaping helpers. Head makes the header and question of an answer, and the record constants
 * are appended to it. The name sits at byte 12, right after the header, which is where the c00c
 * pointers in the records lead.
 */
#include "cores/dns_message.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/query_escape.h"
#include "cores/public_ipv4.h"
#include "cores/url_escape.h"

namespace pellora::cores {
namespace {

std::string Bytes(std::string_view hex) { return *HexDecode(hex); }

TEST(DnsQuery, ByteLayout) {
  EXPECT_EQ(HexEncode(*dnsQuery("a.bc", 0xABCD)),
            "abcd01000001000000000000016102626300"
            "00010001");
  EXPECT_EQ(HexEncode(dnsQuery("A.bc", 0x1234)->substr(0, 2)), "1234");
  // Offset 13 is the first letter: 12 header bytes, then the length byte of the label.
  EXPECT_EQ(dnsQuery("A.bc", 1)->substr(13, 1), "A");  // letter case kept
  EXPECT_TRUE(dnsQuery(std::string(63, 'a') + ".com", 1));
  // A label has 1 to 63 bytes, and a trailing dot counts as an empty last label, so "a." is
  // refused too.
  for (std::string bad : {std::string(64, 'a') + ".com", std::string("a..com"), std::string("a."), std::string("")}) {
    EXPECT_FALSE(dnsQuery(bad, 1)) << bad;
  }
}

// Header of a response with one question and `answers` records, the question
// a.bc A IN.
std::string Head(std::string_view answers) {
  // answers is four hex digits, such as 0002. The result is 22 bytes long: 12 for the header, 6
  // for the name, 4 for type and class.
  return Bytes(std::string("abcd8180"
                           "0001") +
               std::string(answers) + "00000000" + "016102626300" + "00010001");
}
// Name pointer, type, class, lifetime of 60 seconds, data length and data make 16 bytes.
const char* kRecordA1 =
    "c00c"
    "0001"
    "0001"
    "0000003c"
    "0004"
    "cb007107";  // 203.0.113.7
const char* kRecordA2 =
    "c00c"
    "0001"
    "0001"
    "0000003c"
    "0004"
    "c6336401";  // 198.51.100.1
const char* kPrivateA =
    "c00c"
    "0001"
    "0001"
    "0000003c"
    "0004"
    "c0a80101";  // 192.168.1.1
const char* kCname =
    "c00c"
    "0005"
    "0001"
    "0000003c"
    "0004"
    "016100"
    "00";  // 4 bytes of name data
// Type A with 16 data bytes, which is no IPv4 length, so the record must be skipped.
const char* kSixteen =
    "c00c"
    "0001"
    "0001"
    "0000003c"
    "0010"
    "00000000000000000000000000000000";

// An unwanted record is skipped by its length, but a message that breaks off yields an empty list,
// even when good records came before. In the "second record cut" case the 16-byte record is cut to
// 14, which leaves two of its four address bytes, and the complete first address is dropped as
// well.
TEST(DnsParseA, AnswersAndHostileMessages) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> want;
  } cases[] = {
      {"two records", Head("0002") + Bytes(kRecordA1) + Bytes(kRecordA2), {"203.0.113.7", "198.51.100.1"}},
      {"other types and private addresses skipped",
       Head("0004") + Bytes(kCname) + Bytes(kPrivateA) + Bytes(kSixteen) + Bytes(kRecordA1),
       {"203.0.113.7"}},
      {"uncompressed answer name",
       Head("0001") + Bytes("016102626300"
                            "0001000100000000"
                            "0004cb007107"),
       {"203.0.113.7"}},
      {"not a response",
       Bytes("abcd0100"
             "00010001"
             "00000000"
             "016102626300"
             "00010001") +
           Bytes(kRecordA1),
       {}},
      {"shorter than a header", Bytes("abcd818000010001000000"), {}},
      {"first record cut after its name", Head("0001") + Bytes("c00c0001"), {}},
      {"second record cut", Head("0002") + Bytes(kRecordA1) + Bytes(kRecordA2).substr(0, 14), {}},
      {"data length past the end", Head("0001") + Bytes("c00c00010001000000000008cb007107"), {}},
      {"question name runs off the end",
       Bytes("abcd81800001000000000000"
             "3f6161"),
       {}},
      {"pointer in the last byte",
       Bytes("abcd81800001000100000000"
             "c0"),
       {}},
      {"counts larger than the message",
       Bytes("abcd8180ffffffff00000000"
             "00"),
       {}},
      {"truncated flag ignored",
       Bytes("abcd8380"
             "00010001"
             "00000000"
             "016102626300"
             "00010001") +
           Bytes(kRecordA1),
       {"203.0.113.7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dnsParseA(c.message), c.want) << c.name;
}

TEST(DnsAnswersQuery, SameIdentifierAndQuestion) {
  std::string query = *dnsQuery("a.bc", 0xABCD);
  std::string answer = Head("0001") + Bytes(kRecordA1);
  EXPECT_TRUE(dnsAnswersQuery(query, answer));
  EXPECT_TRUE(dnsAnswersQuery(*dnsQuery("A.BC", 0xABCD), answer));  // resolvers may echo another case
  EXPECT_FALSE(dnsAnswersQuery(*dnsQuery("a.bc", 0xABCE), answer));
  EXPECT_FALSE(dnsAnswersQuery(*dnsQuery("a.bd", 0xABCD), answer));
  EXPECT_FALSE(dnsAnswersQuery(query, query));  // not a response
  // 20 bytes end after the question's type, so its class is missing and the questions cannot
  // match.
  EXPECT_FALSE(dnsAnswersQuery(query, answer.substr(0, 20)));
}

TEST(IsPublicIPv4, Ranges) {
  for (const char* yes : {"172.32.0.1", "198.20.0.1", "100.64.0.1", "203.0.113.7", "223.255.255.255", "1.1.1.1",
                          "172.15.255.255", "198.17.0.1", "::ffff:203.0.113.7"}) {
    EXPECT_TRUE(IsPublicIPv4(yes)) << yes;
  }
  for (const char* no : {"192.168.1.1", "10.0.0.1", "172.31.255.255", "172.16.0.0", "198.19.0.1", "198.18.0.0",
                         "169.254.1.1", "0.1.2.3", "0.0.0.0", "127.0.0.1", "224.0.0.1", "239.1.1.1", "240.0.0.1",
                         "255.255.255.255", "2001:db8::1", "::203.0.113.7", "example.com", " 203.0.113.7", ""}) {
    EXPECT_FALSE(IsPublicIPv4(no)) << no;
  }
}

// A segment that is exactly . or .. is escaped, while the dots inside a..b stay. A blank is %20 in
// a path and + in a query value, and text beyond ASCII is escaped byte by byte, so Ü gives %C3%9C.
TEST(UrlEscape, PathSegmentsAndQueryValuesDiffer) {
  struct Case {
    const char* in;
    const char* segment;
    const char* query;
  } cases[] = {
      {"a b/c:d", "a%20b%2Fc:d", "a+b%2Fc%3Ad"},
      {"$&+-.=@_~", "$&+-.=@_~", "%24%26%2B-.%3D%40_~"},
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"a..b", "a..b", "a..b"},
      {"Ünï?#%", "%C3%9Cn%C3%AF%3F%23%25", "%C3%9Cn%C3%AF%3F%23%25"},
      {"https://x.localhost:8443/generate_204", "https:%2F%2Fx.localhost:8443%2Fgenerate_204",
       "https%3A%2F%2Fx.localhost%3A8443%2Fgenerate_204"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathSegment(c.in), c.segment) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

}  // namespace
}  // namespace pellora::cores
