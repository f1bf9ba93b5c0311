/*
 * Pins down what the update prompt says and decides: which of two headlines a pair of versions
 * gets, when two versions count as different, how the message text is assembled, and which answers
 * start an install. The headline follows rank, while version_differs looks at inequality alone, so
 * a lower release is still offered but reads as a rollback. The message tests feed notes_paragraph
 * into update_dialog_message, and the answer test judges labels against the dialog built by
 * update_available_dialog.
 */
#include <gtest/gtest.h>

#include <string>

#include "updates/check.hpp"

namespace havenor {
namespace {

// The flag is true when the offered version ranks below the running one. No row holds two equal
// versions, so the table leaves that headline unspecified.
struct HeadlineCase {
  const char* offered;
  const char* running;
  bool rollback;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of HeadlineCase. Failures then name the two versions instead of dumping the struct's bytes.
void PrintTo(const HeadlineCase& c, std::ostream* os) { *os << c.offered << " vs " << c.running; }

class UpdateCheckHeadline : public ::testing::TestWithParam<HeadlineCase> {};

TEST_P(UpdateCheckHeadline, FollowsPrecedence) {
  const auto& c = GetParam();
  // Both sentences are spelled out in full and compared whole, so a change of wording or
  // punctuation fails here as much as a wrong ranking does.
  std::string upgrade = std::string("Havenor ") + c.offered + " is available (you have " + c.running + ").";
  std::string rollback =
      std::string("Havenor needs to return to version ") + c.offered + " (rolling back from " + c.running + ").";
  EXPECT_EQ(update_headline(c.offered, c.running), c.rollback ? rollback : upgrade);
}

// Most of the unparsable rows offer a variant of 0.2.8 to a running 0.2.9. A lenient parser would
// rank those lower and choose the rollback text, so expecting false proves that the strict parse
// failed. The huge major number is 2 to the power 64, one more than an unsigned 64-bit integer can
// hold.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateCheckHeadline,
    ::testing::Values(
        HeadlineCase{"0.3.0", "0.2.9", false}, HeadlineCase{"0.2.8", "0.2.9", true},
        HeadlineCase{"1.0.0", "0.99.99", false}, HeadlineCase{"0.10.0", "0.9.0", false},  // numeric, not text
        HeadlineCase{"0.2.9-beta", "0.2.9", true},         // a pre-release ranks below its release
        HeadlineCase{"0.2.9", "0.2.9-beta", false},
        HeadlineCase{"0.2.9+build", "0.2.9", false},       // build metadata ranks above none
        HeadlineCase{"0.2.9", "0.2.9+build", true},
        HeadlineCase{"0.2.9+build.1", "0.2.9+build.2", true},
        HeadlineCase{"0.2.9+build.10", "0.2.9+build.9", false},
        HeadlineCase{"0.2.9+1", "0.2.9+a", true},          // numeric identifiers below alphanumeric
        HeadlineCase{"0.2.9+b", "0.2.9+b.1", true},        // a shorter run of equal identifiers is lower
        HeadlineCase{"0.2.9-beta+b", "0.2.9", true},        // pre-release outweighs build metadata
        HeadlineCase{"1.0.0-alpha", "1.0.0-alpha.1", true}, HeadlineCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        HeadlineCase{"1.0.0-alpha.beta", "1.0.0-beta", true}, HeadlineCase{"1.0.0-beta.2", "1.0.0-beta.11", true},
        HeadlineCase{"1.0.0-beta.11", "1.0.0-rc.1", true}, HeadlineCase{"1.0.0-rc.1", "1.0.0", true},
        HeadlineCase{"1.0.0-Beta", "1.0.0-alpha", true},    // byte order: capitals first
        HeadlineCase{"1.0.0-9", "1.0.0-10", true},
        HeadlineCase{"18446744073709551616.0.0", "0.2.9", false},  // unparsable: upgrade text
        HeadlineCase{"0.2", "0.2.9", false}, HeadlineCase{"0.2.8", "garbage", false},
        HeadlineCase{"0.02.8", "0.2.9", false}, HeadlineCase{"0.2.8-01", "0.2.9", false},
        HeadlineCase{"0.2.8-", "0.2.9", false}, HeadlineCase{"0.2.8+", "0.2.9", false},
        HeadlineCase{"0.2.8-a..b", "0.2.9", false}, HeadlineCase{"v0.2.8", "0.2.9", false},
        HeadlineCase{"0.2.8+007", "0.2.9", true}));  // leading zeros are allowed in build metadata

// The rule is symmetric about direction: 0.2.8 and 0.3.0 both differ from a running 0.2.9. Build
// metadata counts too, so 0.2.9+build is an offer although its three numbers match.
TEST(UpdateCheckRule, VersionDiffersInAnyOfItsFiveParts) {
  struct Case {
    const char* release;
    bool offered;
  } cases[] = {
      {"0.2.9", false},      {"0.3.0", true},       {"0.2.8", true},  {"1.2.9", true},  {"0.2.10", true},
      {"0.2.9-beta", true},  {"0.2.9+build", true}, {"0.2.9+1", true},
  };
  auto running = platform::updater::parse_version("0.2.9");
  // Stops the test here on a failed parse, since the loop dereferences the optional.
  ASSERT_TRUE(running.has_value());
  for (const auto& c : cases) {
    auto release = platform::updater::parse_version(c.release);
    ASSERT_TRUE(release.has_value()) << c.release;
    EXPECT_EQ(version_differs(*running, *release), c.offered) << c.release;
  }
  auto pre = platform::updater::parse_version("1.0.0-rc.1+b.7");
  ASSERT_TRUE(pre.has_value());
  EXPECT_FALSE(version_differs(*pre, *pre));
  // The versions agree up to the last build identifier, 7 against 8, so the comparison has to
  // reach the end of the build metadata.
  EXPECT_TRUE(version_differs(*pre, *platform::updater::parse_version("1.0.0-rc.1+b.8")));
  EXPECT_TRUE(version_differs(*pre, *platform::updater::parse_version("1.0.0-rc.1")));
}

TEST(UpdateCheckMessage, NotesParagraphAndMessage) {
  const std::string headline = "Havenor 0.3.0 is available (you have 0.2.9).";
  const std::string question = "Download and install now? Havenor will restart to finish.";
  // Absent notes add nothing, while present notes bring their own trailing blank line. That lets
  // the message join headline, notes and question without testing whether there are notes.
  EXPECT_EQ(notes_paragraph(std::nullopt), "");
  EXPECT_EQ(notes_paragraph(std::string("Fixes.")), "Fixes.\n\n");
  EXPECT_EQ(update_dialog_message(headline, notes_paragraph(std::nullopt)), headline + "\n\n" + question);
  // Empty notes are not the same as absent ones: they still become two newlines, which follow the
  // two after the headline, giving four in a row before the question.
  EXPECT_EQ(update_dialog_message(headline, notes_paragraph(std::string())), headline + "\n\n\n\n" + question);
  EXPECT_EQ(update_dialog_message(headline, notes_paragraph(std::string("Line one\nline two"))),
            headline + "\n\nLine one\nline two\n\n" + question);
}

TEST(UpdateCheckMessage, DialogForm) {
  auto dialog = update_available_dialog("m");
  EXPECT_EQ(dialog.title, "Update available");
  EXPECT_EQ(dialog.message, "m");
  EXPECT_EQ(dialog.kind, platform::MessageKind::info);
  EXPECT_EQ(dialog.ok_label, "Install");
  EXPECT_EQ(dialog.cancel_label, "Not now");
}

// A custom answer confirms when its label equals the dialog's ok_label exactly. "install" in lower
// case and an empty label both count as a refusal, so an unexpected answer never starts an
// install.
TEST(UpdateCheckAnswer, Mapping) {
  using Kind = platform::DialogAnswer::Kind;
  auto dialog = update_available_dialog("m");
  struct Case {
    platform::DialogAnswer answer;
    bool confirms;
  } cases[] = {
      {{Kind::ok, ""}, true},          {{Kind::yes, ""}, true},
      {{Kind::custom, "Install"}, true}, {{Kind::cancel, ""}, false},
      {{Kind::no, ""}, false},         {{Kind::custom, "Not now"}, false},
      {{Kind::custom, "install"}, false}, {{Kind::custom, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_answer_confirms(c.answer, dialog), c.confirms)
        << static_cast<int>(c.answer.kind) << " " << c.answer.label;
  }
}

}  // namespace
}  // namespace havenor
