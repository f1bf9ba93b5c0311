/*
 * Tests the version parser and the ordering built on it. The parser is driven by a table in which
 * a text either survives the round trip through to_string() unchanged or fails with one exact
 * message. The order is tested through compare_versions() on versions parsed from text, with the
 * equality operators beside it.
 */
#include <gtest/gtest.h>

#include "platform/updater/semver.hpp"

namespace havenor::platform::updater {
namespace {

struct ParseCase {
  const char* text;
  const char* error;  // nullptr: parses and prints back unchanged
};

class UpdaterSemverParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UpdaterSemverParse, StrictGrammar) {
  const auto& c = GetParam();
  auto v = parse_version(c.text);
  if (!c.error) {
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(to_string(*v), c.text);
  } else {
    ASSERT_FALSE(v.has_value()) << to_string(*v);
    EXPECT_EQ(v.error(), c.error);
  }
}

// The largest number accepted is 18446744073709551615, the top of an unsigned 64-bit integer; one
// more is refused instead of wrapping round. Pre-release 01 fails because it is purely numeric
// with a leading zero, while 0a contains a letter and passes. A hyphen may stand inside an
// identifier, as in x-y, but a second plus sign may not.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterSemverParse,
    ::testing::Values(
        ParseCase{"0.2.9", nullptr}, ParseCase{"1.0.0-alpha.1", nullptr}, ParseCase{"1.0.0-x-y.0a", nullptr},
        ParseCase{"1.0.0+build.007", nullptr},  // build metadata may keep leading zeros
        ParseCase{"1.0.0-rc.1+exp.sha.5114f85", nullptr}, ParseCase{"18446744073709551615.0.0", nullptr},
        ParseCase{"", "empty string, expected a semver version"},
        ParseCase{"1.2", "unexpected end of input while parsing version"},
        ParseCase{"1.2.", "unexpected end of input while parsing patch version number"},
        ParseCase{"1.2.3.4", "unexpected character '.' after patch version number"},
        ParseCase{"01.2.3", "invalid leading zero in major version number"},
        ParseCase{"1.02.3", "invalid leading zero in minor version number"},
        ParseCase{"v1.2.3", "unexpected character in major version number"},
        ParseCase{" 1.2.3", "unexpected character in major version number"},
        ParseCase{"1.2.3 ", "unexpected character in patch version number"},
        ParseCase{"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        ParseCase{"1.2.3-", "empty identifier segment in pre-release"},
        ParseCase{"1.2.3-a..b", "empty identifier segment in pre-release"},
        ParseCase{"1.2.3-01", "invalid leading zero in pre-release identifier"},
        ParseCase{"1.2.3-a_b", "unexpected character in pre-release identifier"},
        ParseCase{"1.2.3+", "empty identifier segment in build metadata"},
        ParseCase{"1.2.3+a+b", "unexpected character in build metadata identifier"}));

// Throws on text that does not parse, so a mistyped literal fails the test instead of being
// compared.
Version v(const char* text) { return parse_version(text).value(); }

TEST(UpdaterSemverOrder, PrecedenceChain) {
  // Each ranks strictly below the next: the SemVer 2.0.0 example chain, then build metadata above none.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.0+1",      "1.0.0+2",       "1.0.0+10",         "1.0.0+a",
                         "1.0.0+a.1",    "1.0.1",         "1.1.0",            "2.0.0",
                         "10.0.0"};
  // Each neighbouring pair is compared both ways, so an order that contradicts itself is caught
  // too. Numeric parts must compare as numbers: beta.2 ranks below beta.11 and 2.0.0 below 10.0.0,
  // though as text both pairs would turn round.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_TRUE(compare_versions(v(chain[i]), v(chain[i + 1])) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare_versions(v(chain[i + 1]), v(chain[i])) > 0) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(UpdaterSemverOrder, EqualOnlyWhenAllPartsEqual) {
  EXPECT_TRUE(compare_versions(v("0.2.9+b.1"), v("0.2.9+b.1")) == 0);
  EXPECT_EQ(v("0.2.9+b.1"), v("0.2.9+b.1"));
  EXPECT_NE(v("0.2.9"), v("0.2.9+b"));
  EXPECT_NE(v("0.2.9"), v("0.2.9-b"));
  // Numerically equal build identifiers still differ as text, and the order stays total.
  EXPECT_TRUE(compare_versions(v("1.0.0+01"), v("1.0.0+1")) != 0);
}

}  // namespace
}  // namespace havenor::platform::updater
