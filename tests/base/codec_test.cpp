#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "base/token.h"

namespace pellora {
namespace {

TEST(Hex, RoundTripAndRejects) {
  EXPECT_EQ(HexEncode(std::string("\x00\xAB\xff", 3)), "00abff");
  EXPECT_EQ(HexDecode("00ABff"), std::string("\x00\xAB\xff", 3));
  for (std::string_view bad : {"0", "zz", "0g", "00 "}) EXPECT_FALSE(HexDecode(bad)) << bad;
}

TEST(Base64, StandardAlphabetWithPaddingIsStrict) {
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Decode("+/8="), "\xfb\xff");
  EXPECT_EQ(Base64Decode("aGVsbG8="), "hello");
  for (std::string_view bad : {"+/8", "-_8=", "aGVsbG8=x", "a"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(Sha256, BytesAndFileAgree) {
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto path = std::filesystem::temp_directory_path() / ("sha-" + Token());
  {
    std::ofstream out(path, std::ios::binary);
    std::string big(200000, 'x');
    out << big;
  }
  auto digest = Sha256FileHex(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, HexEncode(Sha256(std::string(200000, 'x'))));
  std::filesystem::remove(path);
  EXPECT_FALSE(Sha256FileHex(path));
}

TEST(Token, FortyEightLowerHexAndDistinct) {
  auto a = Token(), b = Token();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pellora
