/*
 * Checks how label patterns are compiled and matched. LabelPattern::compile returns either a
 * pattern or an error, and matches then compares the pattern with the whole label, not a part of
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/label_pattern.hpp"

using havenor::platform::LabelPattern;

namespace {

TEST(LabelPatternMatch, WholeLabelCaseSensitive) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"main", std::string("main\0x", 6), false},
      {"m*", "main", true},
      {"*", "a/b", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[]]", "]", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"", "", true},
  };
  // The label with an embedded zero byte is built with length 6; a matcher that stopped at the
  // zero would see "main" and wrongly accept it.
  for (const auto& [text, label, expected] : cases) {
    auto pattern = LabelPattern::compile(text);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(label), expected) << text << " vs " << label;
    EXPECT_EQ(pattern->text(), text);
  }
}

TEST(LabelPatternCompile, RefusesPatternsFnmatchWouldMisread) {
  // These are an unclosed bracket, a trailing backslash with nothing to escape, an embedded zero
  // byte, a closed class inside an unclosed bracket, and a bare negation.
  for (const std::string& text : {std::string("[abc"), std::string("a\\"), std::string("a\0b", 3),
                                  std::string("[[:alpha:]"), std::string("[!")}) {
    auto pattern = LabelPattern::compile(text);
    EXPECT_FALSE(pattern.has_value()) << "compiled: " << text;
  }
}

}  // namespace
