/*
 * Holds the base64 functions to fixed pairs of bytes and text. The standard alphabet is checked in
 * both directions, the URL alphabet only when encoding. Text that is not in canonical form must
 * decode to nothing.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::base64 {
namespace {

TEST(Base64, KnownVectors) {
  // RFC 4648, section 10, and bytes of every value.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xe4\xb8\xad", "5Lit"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes) << text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 256 bytes are 85 groups of three and one byte over, so this round trip also passes through the
  // "==" ending.
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, UrlAlphabetWithoutPadding) {
  // The two letters where the alphabets differ, and every length of the last group.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"\xfb\xff\xbf", "-_-_"}, {"\xfb\xff", "-_8"},
      {"\xfb", "-w"},     {"foobar", "Zm9vYmFy"},   {"fooba", "Zm9vYmE"},
      {"foob", "Zm9vYg"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encode_url(bytes), text) << text;
}

// "Zh==" fails though its length is right: h is 33, binary 100001, and its low four bits belong to
// no byte. "Zg==" has zeros there.
TEST(Base64, RefusesWhatIsNotCanonical) {
  for (const char* text :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm 9v", "Zm-v", "=m9v", "Zg==Zg=="})
    EXPECT_EQ(decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace corvane::base64
