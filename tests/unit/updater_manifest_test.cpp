/*
 * Pins how a release manifest is read and how the package for this platform is picked from it.
 * read_release_manifest() turns JSON text into a version, optional notes and date, and either a
 * platforms map or a single top-level package, or else gives an exact error text.
 * find_release_package() then searches that result with the keys from platform_keys(). A table
 * drives the rejected manifests, separate tests cover accepted ones, and the date parser is also
 * tested by itself.
 */
#include <gtest/gtest.h>

#include "platform/updater/manifest.hpp"
#include "platform/updater/updater.hpp"

namespace havenor::platform::updater {
namespace {

const std::string sig = "c2lnbmF0dXJl";
// A bare object member, not an object: it goes inside with(), after a comma if other members
// precede it. It is valid, so in the error cases that use it the fault lies in the other members.
const std::string ok_platforms =
    R"("platforms":{"darwin-aarch64-app":{"url":"https://h/app.tar.gz","signature":"s1"}})";

// One rejected manifest: the whole JSON text and the exact error it must give.
struct ErrorCase {
  const char* name;
  std::string body;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. It makes a failure show the case's name instead of the struct's raw contents.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class UpdaterManifestError : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row of the table below. The text is compared in full, so a changed wording in
// the reader fails here.
TEST_P(UpdaterManifestError, RejectedWithItsText) {
  auto read = read_release_manifest(GetParam().body);
  ASSERT_FALSE(read.has_value()) << GetParam().name;
  EXPECT_EQ(read.error(), GetParam().error) << GetParam().name;
}

// Puts the braces around a list of members; with("\"x\":1") gives {"x":1}.
std::string with(const std::string& members) { return "{" + members + "}"; }

// "name" is another spelling of "version", so giving both is a duplicate even with equal values.
// Null counts as absent for url and signature, but is a type error for version. Platform entries
// are checked even under a key such as "x" that no lookup asks for. A manifest may also be an
// array of exactly six values. "v01.0.0" loses its v and then fails on the leading zero;
// 2023-02-29 fails because 2023 is not a leap year. The unfinished text is 11 characters long, so
// its end is reported at column 12.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterManifestError,
    ::testing::Values(
        ErrorCase{"no version", with(ok_platforms), "missing field `version`"},
        ErrorCase{"version and name", with(R"("version":"1.0.0","name":"1.0.0",)" + ok_platforms),
                  "duplicate field `version`"},
        ErrorCase{"name and version", with(R"("name":"1.0.0","version":"1.0.1",)" + ok_platforms),
                  "duplicate field `version`"},
        ErrorCase{"version twice", with(R"("version":"1.0.0","version":"1.0.1",)" + ok_platforms),
                  "duplicate field `version`"},
        ErrorCase{"version twice after a repeated unknown key",
                  with(R"("x":1,"x":2,"version":"1.0.0","version":"1.0.1",)" + ok_platforms),
                  "duplicate field `version`"},
        ErrorCase{"entry url twice in the six-value form",
                  R"(["1.0.0",null,null,{"x":{"url":"https://h/p","url":"https://h/q","signature":"s"}},null,null])",
                  "duplicate field `url`"},
        ErrorCase{"notes twice", with(R"("version":"1.0.0","notes":"a","notes":"b",)" + ok_platforms),
                  "duplicate field `notes`"},
        ErrorCase{"bad version", with(R"("version":"1.0",)" + ok_platforms),
                  "unexpected end of input while parsing version"},
        ErrorCase{"version with leading zero", with(R"("version":"v01.0.0",)" + ok_platforms),
                  "invalid leading zero in major version number"},
        ErrorCase{"version a number", with(R"("version":1,)" + ok_platforms),
                  "invalid type: integer `1`, expected a semver version string"},
        ErrorCase{"version null", with(R"("version":null,)" + ok_platforms),
                  "invalid type: null, expected a semver version string"},
        ErrorCase{"notes a number", with(R"("version":"1.0.0","notes":1.5,)" + ok_platforms),
                  "invalid type: floating point `1.5`, expected a string"},
        ErrorCase{"notes a list", with(R"("version":"1.0.0","notes":["a"],)" + ok_platforms),
                  "invalid type: sequence, expected a string"},
        ErrorCase{"pub_date not RFC 3339", with(R"("version":"1.0.0","pub_date":"2024-05-01",)" + ok_platforms),
                  "invalid value for `pub_date`: premature end of input"},
        ErrorCase{"pub_date out of range",
                  with(R"("version":"1.0.0","pub_date":"2023-02-29T00:00:00Z",)" + ok_platforms),
                  "invalid value for `pub_date`: input is out of range"},
        ErrorCase{"pub_date a boolean", with(R"("version":"1.0.0","pub_date":true,)" + ok_platforms),
                  "invalid type: boolean `true`, expected an RFC 3339 date-time string"},
        ErrorCase{"no url", with(R"("version":"1.0.0","signature":"s")"),
                  "the `url` field was not set on the updater response"},
        ErrorCase{"url null", with(R"("version":"1.0.0","url":null,"signature":"s")"),
                  "the `url` field was not set on the updater response"},
        ErrorCase{"no signature", with(R"("version":"1.0.0","url":"https://h/p")"),
                  "the `signature` field was not set on the updater response"},
        ErrorCase{"signature null, platforms null",
                  with(R"("version":"1.0.0","url":"https://h/p","signature":null,"platforms":null)"),
                  "the `signature` field was not set on the updater response"},
        ErrorCase{"url relative", with(R"("version":"1.0.0","url":"app.tar.gz","signature":"s")"),
                  "invalid value for `url`: Bad scheme"},
        ErrorCase{"platforms a list", with(R"("version":"1.0.0","platforms":[])"),
                  "invalid type: sequence, expected a map of platform entries"},
        ErrorCase{"entry without url", with(R"("version":"1.0.0","platforms":{"x":{"signature":"s"}})"),
                  "missing field `url`"},
        ErrorCase{"entry without signature", with(R"("version":"1.0.0","platforms":{"x":{"url":"https://h/p"}})"),
                  "missing field `signature`"},
        ErrorCase{"entry url twice",
                  with(R"("version":"1.0.0","platforms":{"x":{"url":"https://h/p","url":"https://h/q","signature":"s"}})"),
                  "duplicate field `url`"},
        ErrorCase{"entry a string", with(R"("version":"1.0.0","platforms":{"x":"https://h/p"})"),
                  "invalid type: string \"https://h/p\", expected a platform entry with `url` and `signature`"},
        ErrorCase{"entry signature a number",
                  with(R"("version":"1.0.0","platforms":{"x":{"url":"https://h/p","signature":7}})"),
                  "invalid type: integer `7`, expected a string"},
        ErrorCase{"array of five", R"(["1.0.0",null,null,null,"https://h/p"])",
                  "invalid length 5, expected a release manifest of six values"},
        ErrorCase{"a string", R"("1.0.0")", "invalid type: string \"1.0.0\", expected a release manifest"},
        ErrorCase{"not JSON", "{\"version\":", "invalid JSON: parse error at line 1, column 12: syntax error while parsing value - unexpected end of "
                                              "input; expected '[', '{', or a literal"}));

TEST(UpdaterManifest, ReadsEveryField) {
  // Besides valid fields this holds an unknown member and a top-level url of the wrong type;
  // neither may cause an error.
  auto m = read_release_manifest(
      R"({"version":"vv1.2.3-beta.1+b.7","notes":"Fixes","pub_date":"2024-05-01T12:30:00.25+02:00","extra":[1,{}],)"
      R"("url":5,)" + ok_platforms + "}");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(to_string(m->version), "1.2.3-beta.1+b.7");  // every leading "v" removed
  EXPECT_EQ(m->notes, "Fixes");
  ASSERT_TRUE(m->pub_date.has_value());
  using namespace std::chrono;
  // The instant is in UTC: 12:30:00.25 at +02:00 is 10:30:00.250. The offset is kept separately,
  // as the next line checks.
  EXPECT_EQ(m->pub_date->instant, sys_days(2024y / 5 / 1) + 10h + 30min + 250ms);
  EXPECT_EQ(m->pub_date->offset, 120min);
  EXPECT_FALSE(m->package.has_value());  // with platforms, a top-level url is not even read
  // Unknown members are not interpreted, but they stay readable in the raw document.
  EXPECT_EQ(m->raw["extra"][0], 1);
  auto package = find_release_package(*m, platform_keys());
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(package->url, "https://h/app.tar.gz");
  EXPECT_EQ(package->signature, "s1");
}

// Only fields the reader knows are refused when repeated. Here x is first 1 and then an empty
// list.
TEST(UpdaterManifest, RepeatedUnknownKeysAreIgnored) {
  auto m = read_release_manifest(R"({"x":1,"version":"1.0.0","x":[],"url":"https://h/p","signature":"s"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->raw["x"], nlohmann::json::array());  // the last value stands
}

TEST(UpdaterManifest, NullsAndTheSixValueForm) {
  // The version comes from "name", and the null members read as if they were left out. With
  // platforms null, the top-level url and signature become the package.
  auto m = read_release_manifest(R"({"name":"0.2.9","notes":null,"pub_date":null,"platforms":null,)"
                                 R"("url":"https://h/p.tar.gz","signature":"s"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_FALSE(m->notes.has_value());
  EXPECT_FALSE(m->pub_date.has_value());
  EXPECT_FALSE(m->platforms.has_value());
  // The keys play no part here: without a platforms map the lookup returns the top-level package.
  ASSERT_TRUE(find_release_package(*m, platform_keys()).has_value());
  EXPECT_EQ(find_release_package(*m, platform_keys())->url, "https://h/p.tar.gz");

  // The six positions are version, notes, pub_date, platforms, url and signature. The fourth is
  // null, so the last two form the package.
  auto a = read_release_manifest(R"(["0.3.0","n","2024-01-01T00:00:00Z",null,"https://h/a","sig"])");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(to_string(a->version), "0.3.0");
  EXPECT_EQ(a->notes, "n");
  EXPECT_EQ(a->package->signature, "sig");
}

TEST(UpdaterManifest, PlatformLookupOrderAndFallbackText) {
  // The plain key is written first, yet the "-app" entry must win: the order of platform_keys()
  // decides, not the order in the manifest.
  auto both = read_release_manifest(
      R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h/plain","signature":"a"},)"
      R"("darwin-aarch64-app":{"url":"https://h/app","signature":"b"}}})");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(find_release_package(*both, platform_keys())->url, "https://h/app");

  auto plain = read_release_manifest(
      R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h/plain","signature":"a"}}})");
  // The plain key is the fallback when there is no "-app" entry.
  EXPECT_EQ(find_release_package(*plain, platform_keys())->url, "https://h/plain");

  // Keys compare exactly; the top-level pair does not stand in when platforms is given.
  auto neither = read_release_manifest(
      R"({"version":"1.0.0","url":"https://h/top","signature":"t","platforms":{"Darwin-aarch64":)"
      R"({"url":"https://h/x","signature":"a"},"linux-x86_64":{"url":"https://h/y","signature":"b"}}})");
  // Reading succeeds even though no entry fits this platform; that becomes an error only in the
  // lookup.
  ASSERT_TRUE(neither.has_value()) << neither.error();
  auto missing = find_release_package(*neither, platform_keys());
  ASSERT_FALSE(missing.has_value());
  // The text lists the keys in the order they were tried.
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in the "
            "response `platforms` object");
}

TEST(UpdaterManifest, Rfc3339Forms) {
  using namespace std::chrono;
  // Six spellings of the same instant. 14:00 at +02:00 and 07:30 at -04:30 are both 12:00 UTC; a
  // lower-case t or z, a space as separator and a fraction of zeros change nothing.
  for (const char* ok : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01 12:00:00Z",
                         "2024-05-01T14:00:00+02:00", "2024-05-01T07:30:00-04:30", "2024-05-01T12:00:00.000000000Z"}) {
    auto t = parse_rfc3339(ok);
    ASSERT_TRUE(t.has_value()) << ok << ": " << t.error();
    EXPECT_EQ(t->instant, sys_days(2024y / 5 / 1) + 12h) << ok;
  }
  EXPECT_TRUE(parse_rfc3339("2024-02-29T23:59:60Z").has_value());  // leap day and leap second
  // The offset is required, seconds cannot be left out, a dot needs at least one digit after it,
  // and nothing may follow the offset, not even a space. Hour 24 is out of range both in the time
  // and in the offset.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {{"2024-05-01T12:00:00", "premature end of input"},
             {"2024-05-01T12:00Z", "input contains invalid characters"},
             {"2024-13-01T12:00:00Z", "input is out of range"},
             {"2024-05-01T24:00:00Z", "input is out of range"},
             {"2024-05-01T12:00:00+24:00", "input is out of range"},
             {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
             {"2024-05-01T12:00:00Z ", "trailing input"},
             {"May 1, 2024", "input contains invalid characters"}};
  for (const auto& b : bad) {
    auto t = parse_rfc3339(b.text);
    ASSERT_FALSE(t.has_value()) << b.text;
    EXPECT_EQ(t.error(), b.error) << b.text;
  }
}

}  // namespace
}  // namespace havenor::platform::updater
