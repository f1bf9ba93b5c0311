// The timing log: where it lives, the console line, and the appended file lines.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>

#include "platform/app.hpp"
#include "supervisor/perf_log.hpp"
#include "supervisor_support.hpp"

namespace havenor {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Looks up the home folder of the real user id, independently of HOME. The record lives in storage
// owned by the C library, so the text is copied into the returned string. A missing record or
// folder gives an empty string.
std::string account_home() {
  passwd* record = ::getpwuid(::getuid());
  return record && record->pw_dir ? record->pw_dir : "";
}

// Where setup puts the timing log: the framework's log folder for the identifier, joined with "perf.log".
std::optional<std::filesystem::path> perf_log_path(const char* identifier) {
  platform::AppContext context;
  context.identifier = identifier;
  auto app = platform::Builder().build(std::move(context));
  // The error becomes an exception, so a failed build is reported as a test failure and is not
  // mistaken for an absent log folder.
  if (!app) throw std::runtime_error(app.error());
  auto logs = app->log_dir();
  if (!logs) return std::nullopt;
  return *logs / "perf.log";
}

TEST(SupervisorPerfLogPath, UsesHomeOrTheAccountRecord) {
  {
    // The folder does not have to exist: only the path is computed here.
    ScopedEnv home("HOME", "/somewhere/home");
    EXPECT_EQ(perf_log_path("com.havenor.desktop"),
              std::filesystem::path("/somewhere/home/Library/Logs/com.havenor.desktop/perf.log"));
  }
  // An empty home would turn the expected path into a relative one and make the comparison
  // meaningless.
  ASSERT_FALSE(account_home().empty());
  const auto from_record = std::filesystem::path(account_home()) / "Library/Logs/com.havenor.desktop/perf.log";
  // An empty HOME must be treated like an unset one. Taken literally, it would give a path without
  // any home folder in front.
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(perf_log_path("com.havenor.desktop"), from_record);
  }
}

TEST(SupervisorPerfLog, PrintsAndAppendsOneLinePerMark) {
  TempDir dir;
  const auto path = dir / "Library/Logs/com.havenor.desktop/perf.log";  // folders missing: the first mark makes them
  // Whole seconds, like the stamps in the file, so a mark written within the same second still
  // satisfies both bounds.
  const auto before = std::time(nullptr);
  testing::internal::CaptureStdout();
  perf_log(path, "api_spawned_ms=12");
  perf_log(path, "api_ready_ms=345");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[havenor][perf] api_spawned_ms=12\n[havenor][perf] api_ready_ms=345\n");
  const auto after = std::time(nullptr);

  const std::string text = test::read_file(path);
  // Group 1 is the time in seconds since the epoch and group 2 the mark, separated by a tab.
  const std::regex line_format("(\\d+)\\t(api_spawned_ms=12|api_ready_ms=345)\\n");
  std::vector<std::string> messages;
  // This iterator searches and skips text that does not match, so it would not notice a stray
  // line. The newline count after the loop covers that.
  for (std::sregex_iterator it(text.begin(), text.end(), line_format), end; it != end; ++it) {
    const auto secs = std::stoll((*it)[1]);
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
    messages.push_back((*it)[2]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"api_spawned_ms=12", "api_ready_ms=345"})) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // A later start appends below; nothing is removed.
  perf_log(path, "api_spawned_ms=7");
  const std::string again = test::read_file(path);
  // The earlier content must still be there byte for byte as the start of the file.
  EXPECT_EQ(again.substr(0, text.size()), text);
  EXPECT_TRUE(again.ends_with("\tapi_spawned_ms=7\n")) << again;
}

TEST(SupervisorPerfLog, WithoutPathOrWritableFileOnlyPrints) {
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> path;
  };
  std::filesystem::create_directories(dir / "is-a-folder");
  std::filesystem::create_directories(dir / "locked");
  test::write_file(dir / "plain-file", "x");
  ::chmod((dir / "locked").c_str(), 0500);
  // Four ways to have no usable file. In each, the console line must still appear and the call
  // must return normally.
  const Case cases[] = {
      {"absent", std::nullopt},
      {"path is a folder", dir / "is-a-folder"},
      {"parent is a file", dir / "plain-file" / "perf.log"},
      {"folder not writable", dir / "locked" / "perf.log"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    perf_log(c.path, "api_spawned_ms=1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor][perf] api_spawned_ms=1\n") << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "is-a-folder"));
  EXPECT_EQ(test::read_file(dir / "plain-file"), "x");
  // Root is not held back by the folder's mode and may create the file, so the check applies to
  // ordinary users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir / "locked" / "perf.log"));
  }
}

}  // namespace
}  // namespace havenor
