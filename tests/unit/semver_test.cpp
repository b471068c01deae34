/*
 * Checks SemVer::parse and its ordering against a list of strictly ascending versions, comparing
 * each adjacent pair. It then checks that build metadata is ignored by equality but kept by
 * text(). Finally it checks that malformed strings are refused, among them missing or extra parts,
 * leading zeros, empty identifiers, a "v" prefix, surrounding blanks and a major one past the
 * largest 64-bit unsigned value.
 */
#include "services/semver.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace lumivane {
namespace {

TEST(SemVerOrder, FollowsSemanticVersioning) {
  // A pre-release sorts below its release. Numeric identifiers compare as numbers (beta.2 <
  // beta.11) and below alphanumeric ones (alpha.1 < alpha.beta). The last entry is the 64-bit
  // unsigned maximum, which must still parse.
  const char* ascending[] = {"0.2.1",
                             "0.2.2-alpha",
                             "0.2.2-alpha.1",
                             "0.2.2-alpha.beta",
                             "0.2.2-beta",
                             "0.2.2-beta.2",
                             "0.2.2-beta.11",
                             "0.2.2-rc.1",
                             "0.2.2",
                             "0.2.10",
                             "0.10.0",
                             "1.0.0",
                             "18446744073709551615.0.0"};
  // Only neighbours are compared, so the order between distant entries is checked only through the
  // chain.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*SemVer::parse("1.2.3+build.5"), *SemVer::parse("1.2.3"));
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b")->text(), "1.2.3-rc.1+b");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                          "1.2.3-a..b", " 1.2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumivane
