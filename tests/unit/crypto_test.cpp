/*
 * Checks the crypto helpers against fixed expectations. The digests are compared as lowercase hex
 * against published values for known inputs. Base64 is encoded and decoded both ways in two
 * alphabets, and malformed text must decode to nullopt. Two random draws must differ, and a wiped
 * buffer must read as zeros.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

// Views the characters of s as bytes without copying, so the span is valid only while s's data
// lives.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crypto, DigestsOfKnownTexts) {
  EXPECT_EQ(hex_lower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(blake2b_512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Crypto, Base64BothAlphabetsStrictly) {
  struct Case {
    std::string_view raw;
    const char* standard;
    const char* url_safe;
  };
  // Inputs of length 0, 1, 2 and 3 give no, two, one and no padding characters. The url-safe form
  // drops that padding and uses - and _ where the standard form uses + and /.
  const Case cases[] = {
      {"", "", ""},
      {"A", "QQ==", "QQ"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"abc", "YWJj", "YWJj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(bytes(c.raw), Base64::Standard), c.standard);
    EXPECT_EQ(base64_encode(bytes(c.raw), Base64::UrlSafeNoPadding), c.url_safe);
    EXPECT_EQ(base64_decode(c.standard, Base64::Standard), std::string(c.raw));
    EXPECT_EQ(base64_decode(c.url_safe, Base64::UrlSafeNoPadding), std::string(c.raw));
  }
  // Another alphabet, missing or extra padding, white space, trailing bits or garbage.
  for (const char* bad : {"-_8=", "QQ", "QQ===", "YW Jj", "QR==", "YWJj!"}) {
    // Standard decoding demands exact padding and only its own alphabet. "QR==" is refused because
    // it leaves nonzero trailing bits.
    EXPECT_EQ(base64_decode(bad, Base64::Standard), std::nullopt) << bad;
  }
  for (const char* bad : {"+/8", "QQ==", "QR", "Q", "YWJj$"}) {
    // Url-safe decoding refuses padding, the standard-only characters, nonzero trailing bits and a
    // lone leftover character.
    EXPECT_EQ(base64_decode(bad, Base64::UrlSafeNoPadding), std::nullopt) << bad;
  }
}

TEST(Crypto, RandomBytesDifferAndWipeZeroes) {
  std::array<std::uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two equal 32-byte draws count as a failure.
  EXPECT_NE(a, b);
  wipe(a);
  EXPECT_EQ(a, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace lumivane
