/*
 * Checks how RFC 3339 publication dates are read, directly and through the release manifest: which
 * instants are accepted, the error text for those out of range, and the treatment of UTC offsets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/updater/manifest.hpp"

namespace {

using havenor::platform::updater::parse_rfc3339;
using havenor::platform::updater::read_release_manifest;

// Dates beyond what a nanosecond instant holds once overflowed inside the conversion; they are out of range.
TEST(UpdaterPubDate, DatesOutsideTheInstantRangeAreOutOfRange) {
  struct Case { const char* text; bool ok; };
  // A signed 64-bit count of nanoseconds from 1970 ends at about 2262-04-11T23:47:16.85Z, so 16.9
  // seconds is just too late. The last case shows that the range is judged in UTC: 01:47:15 on the
  // 12th at +02:00 is 23:47:15Z on the 11th, which fits.
  const Case cases[] = {
      {"7469-05-01T12:00:00.5+02:00", false},
      {"9999-12-31T23:59:59Z", false},
      {"0001-01-01T00:00:00Z", false},
      {"1677-09-21T00:12:44Z", true},
      {"2262-04-11T23:47:15Z", true},
      {"2262-04-11T23:47:16.9Z", false},
      {"2262-04-12T01:47:15+02:00", true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok && !parsed) {
      EXPECT_EQ(parsed.error(), "input is out of range") << c.text;
    }
  }
}

TEST(UpdaterPubDate, ManifestWithAFarFuturePubDateIsAnErrorNotACrash) {
  auto manifest = read_release_manifest(std::string_view(
      R"({"version":"0.3.0","pub_date":"7469-05-01T12:00:00.5+02:00","url":"https://x.example/p","signature":"c2ln"})"));
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error(), "invalid value for `pub_date`: input is out of range");
}

TEST(UpdaterPubDate, OffsetIsTakenOffTheInstant) {
  auto a = parse_rfc3339("2024-05-01T12:00:00.5+02:00");
  auto b = parse_rfc3339("2024-05-01T10:00:00.5Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instant, b->instant);
  EXPECT_EQ(a->offset, std::chrono::minutes(120));
}

}  // namespace
