// The small rules of the supervisor: port setting, millisecond marks, UTF-8, address text, origins.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "supervisor/api_port.hpp"
#include "supervisor/http_exchange.hpp"
#include "supervisor/launch_backend.hpp"
#include "supervisor/perf_log.hpp"
#include "platform/utf8.hpp"
#include "supervisor_support.hpp"

namespace havenor {
namespace {

using test::ScopedEnv;
using platform::is_valid_utf8;
using platform::is_valid_utf8_prefix;

TEST(SupervisorApiPort, TakesTheVariableVerbatimOrTheDefault) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // The text is passed on without trimming or number checks: " 9000 " keeps its spaces and "abc"
  // stays. Bytes that are not UTF-8 give the default 8321, as an unset variable does.
  const Case cases[] = {
      {std::nullopt, "8321"},       {"", ""},           {"9000", "9000"},        {" 9000 ", " 9000 "},
      {"abc", "abc"},               {"08321", "08321"}, {"\xff\xfe", "8321"},    {"p\xc3\xa9", "p\xc3\xa9"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("HAVENOR_API_PORT", c.value);
    EXPECT_EQ(api_port(), c.expected) << (c.value ? *c.value : "<unset>");
  }
}

TEST(SupervisorElapsedMs, RoundsDownAndNeverGoesBelowZero) {
  const auto start = std::chrono::steady_clock::now();
  using std::chrono::nanoseconds;
  EXPECT_EQ(elapsed_ms(start, start), 0u);
  // 999,999 ns is one short of a millisecond and counts as 0; 1,999,999 ns counts as 1, not 2.
  EXPECT_EQ(elapsed_ms(start, start + nanoseconds(999'999)), 0u);
  EXPECT_EQ(elapsed_ms(start, start + nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(elapsed_ms(start, start + std::chrono::seconds(1800)), 1'800'000u);
  // With the end before the start, an unsigned result would wrap to a huge number, so it is held
  // at 0.
  EXPECT_EQ(elapsed_ms(start, start - std::chrono::seconds(5)), 0u);
}

TEST(SupervisorUtf8, AcceptsOnlyWellFormedText) {
  struct Case {
    std::string bytes;
    bool valid;
    // True also when the text merely stops inside its last character, so that more bytes could
    // still complete it.
    bool valid_prefix;
  };
  const Case cases[] = {
      {"", true, true},
      {"HTTP/1.1 200 OK", true, true},
      {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8f\xa0", true, true},
      {"\xc3", false, true},              // cut inside a character
      {"ok\xf0\x9f\x8f", false, true},    // cut inside a four-byte character
      {"\xff", false, false},
      {"\xc0\xaf", false, false},         // overlong
      {"\xe0\x80\xaf", false, false},     // overlong
      {"\xed\xa0\x80", false, false},     // surrogate
      {"\xf4\x90\x80\x80", false, false}, // above U+10FFFF
      {"\xc3\x28", false, false},         // bad continuation
      {"\xc3 tail", false, false},        // a cut that is not at the end
  };
  // The two checks differ just for the cut characters: \xf0\x9f\x8f lacks its fourth byte and
  // passes as a prefix, while \xc3 followed by a space is wrong whatever comes later.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8_prefix(c.bytes), c.valid_prefix) << testing::PrintToString(c.bytes);
  }
}

TEST(SupervisorAddressText, ParsesStrictIpv4SocketAddresses) {
  struct Case {
    std::string text;
    std::optional<int> port;
  };
  // An empty port field means the text must be refused. The value is bounded, not the digit count:
  // fifteen digits ending in 80 give 80, while 65536 is one too high. Leading zeros do not mean
  // octal, so 08321 is 8321. Signs, spaces and trailing text are refused.
  const Case cases[] = {
      {"127.0.0.1:8321", 8321}, {"127.0.0.1:0", 0},         {"127.0.0.1:65535", 65535},
      {"127.0.0.1:08321", 8321}, {"127.0.0.1:000000000000080", 80},
      {"127.0.0.1:", {}},       {"127.0.0.1:abc", {}},      {"127.0.0.1:65536", {}},
      {"127.0.0.1:+80", {}},    {"127.0.0.1:-1", {}},       {"127.0.0.1:80 ", {}},
      {"127.0.0.1: 80", {}},    {"127.0.0.1:80x", {}},      {"127.0.0.1:1:2", {}},
      {"127.0.0.1:99999999999999999999", {}},               {"127.0.0.1:80\r\nX: y", {}},
      {"127.0.0:80", {}},       {"256.0.0.1:80", {}},       {"localhost:80", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipv4_socket_address(c.text);
    // Must be fatal: past this point a parsed address implies an expected port, which is
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.port.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(ntohs(parsed->sin_port), *c.port) << c.text;
    EXPECT_EQ(ntohl(parsed->sin_addr.s_addr), 0x7f000001u) << c.text;
  }
}

TEST(SupervisorOrigins, ListsTheSixOriginsInOrder) {
  // The whole string is compared, so order, commas and the absence of spaces are all part of what
  // is fixed.
  EXPECT_EQ(allowed_origins(),
            "havenor://localhost,https://havenor.localhost,http://havenor.localhost,"
            "http://localhost:3000,capacitor://localhost,ionic://localhost");
}

}  // namespace
}  // namespace havenor
