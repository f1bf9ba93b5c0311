/*
 * Checks that parse_page_json reads what a page sends even when its strings hold escaped lone
 * surrogates. Such an escape becomes U+FFFD, a proper pair becomes its character, and malformed
 * text is still refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page_json.hpp"

using havenor::platform::parse_page_json;

namespace {

// What a page's JSON writer sends, and the string a reader must find in it (U+FFFD is "\xEF\xBF\xBD").
struct ReadCase {
  std::string text;
  std::string value;
};

TEST(PageJson, ReadsStringsAsThePageWroteThem) {
  const std::vector<ReadCase> cases = {
      {R"("window|start_drag")", "window|start_drag"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\uDBFF")", "\xEF\xBF\xBD"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},
      {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\\xEF\xBF\xBD"},
      {R"("\u00e9\"\n")", "\xC3\xA9\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = parse_page_json(c.text);
    ASSERT_TRUE(json.is_string());
    EXPECT_EQ(json.get<std::string>(), c.value);
  }
}

// The replacement has to reach object keys and nested array elements, not just top-level strings.
TEST(PageJson, ALoneSurrogateInTheArgumentsLeavesTheRestReadable) {
  auto json = parse_page_json(R"({"key":"window|start_drag","args":{"\ud800":["\udfff"]},"url":"havenor://localhost/"})");
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["key"], "window|start_drag");
  EXPECT_EQ(json["args"]["\xEF\xBF\xBD"][0], "\xEF\xBF\xBD");
  EXPECT_EQ(json["url"], "havenor://localhost/");
}

// Raw surrogate bytes are invalid UTF-8 and are not repaired, unlike the escaped form. An escape
// outside a string is no JSON either.
TEST(PageJson, TextThatIsNotJsonStaysRefused) {
  for (const char* text : {"", "\\", R"("\ud80)", R"("\u")", R"("\x")", R"({"key":)", "\"\xED\xA0\x80\"", R"(\ud800)"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_page_json(text).is_discarded());
  }
}

}  // namespace
