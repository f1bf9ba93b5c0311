#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url_pattern.hpp"

using havenor::platform::UrlPattern;

namespace {

struct MatchCase {
  std::string pattern;
  std::string url;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.url; }

class UrlPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, AgreesWithTheTable) {
  const MatchCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->matches(c.url), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    LoopbackGrants, UrlPatternMatch,
    ::testing::Values(
        // Any port, path, query and fragment on plain HTTP to 127.0.0.1.
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1:8321/?havenor-desktop=1", true},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1:9000/a/b?x=1&y=2#part", true},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1/", true},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1", true},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1:80/", true},
        MatchCase{"http://127.0.0.1:*", "HTTP://127.0.0.1:5/", true},
        MatchCase{"http://127.0.0.1:*", "http://someone:secret@127.0.0.1:5/", true},
        // Another scheme, host or address, or a host that merely begins like the grant's.
        MatchCase{"http://127.0.0.1:*", "https://127.0.0.1:8321/", false},
        MatchCase{"http://127.0.0.1:*", "ws://127.0.0.1:8321/", false},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.2:8321/", false},
        MatchCase{"http://127.0.0.1:*", "http://192.168.1.20:8321/", false},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1.evil.com/", false},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1.evil.com:8321/", false},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1@evil.com/", false},
        MatchCase{"http://127.0.0.1:*", "http://127.0.0.1:8321@evil.com/", false},
        MatchCase{"http://127.0.0.1:*", "http://evil.com/http://127.0.0.1:1/", false},
        MatchCase{"http://127.0.0.1:*", "http://evil.com/?u=http://127.0.0.1:1/", false},
        MatchCase{"http://127.0.0.1:*", "http://localhost:8321/", false},
        MatchCase{"http://127.0.0.1:*", "http://[::1]:8321/", false},
        MatchCase{"http://127.0.0.1:*", "havenor://localhost/index.html", false},
        MatchCase{"http://127.0.0.1:*", "about:blank", false},
        MatchCase{"http://127.0.0.1:*", "", false},
        MatchCase{"http://127.0.0.1:*", "/index.html", false},
        MatchCase{"http://127.0.0.1:*", "not a url", false},
        MatchCase{"http://127.0.0.1:*", std::string("http://127.0.0.1:1/\0x", 21), false},
        MatchCase{"http://localhost:*", "http://localhost:5173/app?x#y", true},
        MatchCase{"http://localhost:*", "http://LOCALHOST:1/", true},
        MatchCase{"http://localhost:*", "https://localhost:1/", false},
        MatchCase{"http://localhost:*", "http://localhost.evil.com/", false},
        MatchCase{"http://localhost:*", "http://evil-localhost:1/", false},
        MatchCase{"http://localhost:*", "http://127.0.0.1:1/", false}));

INSTANTIATE_TEST_SUITE_P(
    DefaultsAndSyntax, UrlPatternMatch,
    ::testing::Values(
        // No port: the scheme's default only. No path, "/" or no query and fragment: anything.
        MatchCase{"https://example.com", "https://example.com/any/path?q=1#h", true},
        MatchCase{"https://example.com", "https://example.com:443/", true},
        MatchCase{"https://example.com", "https://example.com:8443/", false},
        MatchCase{"https://example.com/", "https://example.com/deep/page", true},
        MatchCase{"https://example.com/docs", "https://example.com/docs?x=1#y", true},
        MatchCase{"https://example.com/docs", "https://example.com/docs/more", false},
        MatchCase{"https://example.com/docs/*", "https://example.com/docs/a/b", true},
        MatchCase{"https://example.com/docs/*", "https://example.com/docsx", false},
        MatchCase{"https://example.com/a?q=1", "https://example.com/a?q=1#z", true},
        MatchCase{"https://example.com/a?q=1", "https://example.com/a?q=2", false},
        MatchCase{"https://example.com/a#top", "https://example.com/a#top", true},
        MatchCase{"https://example.com/a#top", "https://example.com/a#bottom", false},
        // Explicit ports, the default port written out, wildcards in host and scheme, escapes.
        MatchCase{"http://h:8080", "http://h:8080/x", true},
        MatchCase{"http://h:8080", "http://h:8081/x", false},
        MatchCase{"http://h:80", "http://h/", true},
        MatchCase{"http://h:80", "http://h:8080/", false},
        MatchCase{"http://*.example.com:*", "http://a.b.example.com:1/", true},
        MatchCase{"http://*.example.com:*", "http://example.com/", false},
        MatchCase{"http://*.example.com:*", "http://a.example.com.evil/", false},
        MatchCase{"*://h:*", "https://h:1/", true},
        MatchCase{"http://h/a\\*b", "http://h/a*b", true},
        MatchCase{"http://h/a\\*b", "http://h/axb", false},
        MatchCase{"http://h/a*b*c", "http://h/abc", true},
        MatchCase{"http://h/a*b*c", "http://h/a-c-b", false},
        MatchCase{"http://[::1]:*", "http://[::1]:8321/", true},
        MatchCase{"http://[::1]:*", "http://127.0.0.1:8321/", false}));

TEST(UrlPatternCompile, RefusesWhatTheSubsetDoesNotHave) {
  const std::vector<std::string> invalid = {
      "",                    // nothing at all
      "127.0.0.1:*",         // no scheme
      "http:127.0.0.1",      // no "//"
      "http://",             // no host
      "http://:80",          // no host
      "http://h/:id",        // named group
      "http://h/(a|b)",      // regular expression group
      "http://h/{a}",        // grouping braces
      "http://h/a+",         // modifier
      "http://h/*?",         // modifier after a wildcard
      "http://u@h",          // user info
      "http://u:p@h:*",      // user info with a password
      "http://h:8x",         // port with a letter
      "http://h:70000",      // port out of range
      "http://h /",          // space
      "http://h/\\",         // backslash escaping nothing
      "ht!tp://h",           // scheme character
      "http://[::1",         // unclosed IPv6 bracket
      "http://a[b]",         // bracket outside an IPv6 address
      "http://h%41",         // percent in a host
      "http://h\xc3\xa9/",   // non-ASCII
  };
  for (const std::string& text : invalid) {
    auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern.has_value()) << "compiled: " << text;
    EXPECT_NE(pattern.error().find("\"" + text + "\""), std::string::npos) << pattern.error();
  }
}

}  // namespace
