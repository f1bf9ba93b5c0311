/*
 * Tables of inputs for the strict Base64 decoder and the UTF-8 check. The decoder is held to its
 * exact output bytes or its exact error text, because the updater hands that text on as its own
 * failure. The UTF-8 test sets well-formed strings against malformed ones.
 */
#include <gtest/gtest.h>

#include "platform/updater/base64.hpp"
#include "platform/utf8.hpp"

namespace havenor::platform::updater {
namespace {

struct DecodeCase {
  std::string text;
  std::string expected;  // decoded bytes, or the error text when `fails`
  bool fails;
};

class UpdaterBase64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UpdaterBase64Decode, DecodesOrNamesTheFault) {
  const auto& c = GetParam();
  auto decoded = base64_decode(c.text);
  // The ASSERT in either branch guards the access after it: error() needs a failed result and the
  // dereference a successful one.
  if (c.fails) {
    ASSERT_FALSE(decoded.has_value()) << *decoded;
    EXPECT_EQ(decoded.error(), c.expected);
  } else {
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Symbols are reported by decimal byte value and zero-based offset, so "!" is 33. Unused low bits
// of the last symbol must be zero: "Zg==" gives "f", but "h" is value 33, binary 100001, and its
// last four bits are not all zero. The length error leaves padding out, hence 1 for "Z===". Byte
// strings get an explicit length where a NUL would cut them short.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterBase64Decode,
    ::testing::Values(
        DecodeCase{"", "", false}, DecodeCase{"Zg==", "f", false}, DecodeCase{"Zm8=", "fo", false},
        DecodeCase{"Zm9v", "foo", false}, DecodeCase{"Zm9vYmFy", "foobar", false},
        DecodeCase{"+/+/", std::string("\xfb\xff\xbf", 3), false},
        DecodeCase{"AAE=", std::string("\x00\x01", 2), false},
        DecodeCase{"Zm9v!mFy", "Invalid symbol 33, offset 4.", true},
        DecodeCase{"Zm9v-_==", "Invalid symbol 45, offset 4.", true},  // the URL-safe alphabet is not accepted
        DecodeCase{"Zm9v\nYmFy", "Invalid symbol 10, offset 4.", true},
        DecodeCase{"Zg=a", "Invalid symbol 61, offset 2.", true},  // padding in the middle
        DecodeCase{"Zm9vY", "Invalid input length: 5", true}, DecodeCase{"Z===", "Invalid input length: 1", true},
        DecodeCase{"Zh==", "Invalid last symbol 104, offset 1.", true},
        DecodeCase{"Zm9=", "Invalid last symbol 57, offset 2.", true},
        DecodeCase{"Zg", "Invalid padding", true}, DecodeCase{"Zg=", "Invalid padding", true},
        DecodeCase{"Zm9", "Invalid padding", true}, DecodeCase{"Zm9v====", "Invalid padding", true},
        DecodeCase{"Zm8==", "Invalid padding", true}));

TEST(UpdaterUtf8, AcceptsWellFormedOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain text\n"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"));  // é — 😀
  EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));                      // U+10FFFF
  // In order: a cut sequence, two overlong forms, a surrogate, a value above U+10FFFF, an
  // impossible byte, a lone continuation byte, and a sequence cut after valid text.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80",
                          "a\xe2\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
}

}  // namespace
}  // namespace havenor::platform::updater
