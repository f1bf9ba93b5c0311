// Stopping supervised children for real: kill -TERM through PATH, the grace period, SIGKILL, the reaping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "supervisor/managed_children.hpp"
#include "supervisor_support.hpp"

namespace havenor {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::StandIn;
using test::TempDir;

// A `kill` on PATH that logs its arguments and hands over to the system's kill.
struct RecordingKill {
  // Declared first because log and path are both built from it.
  TempDir dir;
  fs::path log = dir / "kill.log";
  ScopedEnv path;
  // The private folder comes first on PATH, so a lookup of "kill" finds the script, while other
  // commands still resolve in the system folders.
  RecordingKill() : path("PATH", (dir / "bin").string() + ":/usr/bin:/bin") {
    // Each call appends one line with its arguments. The real kill is named by its full path,
    // since a lookup would find this script again, and exec makes its exit status the script's
    // own.
    test::write_file(dir / "bin/kill", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexec /usr/bin/kill \"$@\"\n");
    ::chmod((dir / "bin/kill").c_str(), 0755);
  }
  // No log file means that the script was not run, which reads as an empty text.
  std::string calls() const { return fs::exists(log) ? test::read_file(log) : ""; }
};

// Signal 0 sends nothing and only checks that the process exists. An ended child that has not been
// waited for still exists in this sense, so ESRCH shows that it was reaped and not merely that it
// stopped.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The stat line reads like "123 (true) Z 1 ...", with the state two characters after the closing
// bracket. The search runs from the end because the program name may itself contain brackets.
bool is_zombie(pid_t pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Takes over the handle, so from here on the registry is responsible for stopping and reaping the
// child.
ManagedChildren registry_of(platform::ChildProcess child) {
  LaunchedChildren list;
  list.emplace_back("quorix-api", std::move(child));
  return ManagedChildren(std::move(list));
}

TEST(SupervisorStopChildren, EmptyRegistryRunsNothingAndPrintsNothing) {
  RecordingKill kill;
  ManagedChildren registry{LaunchedChildren{}};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  stop_children(registry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(kill.calls(), "");
}

TEST(SupervisorStopChildren, PromptChildExitsCleanlyWithoutSigkill) {
  RecordingKill kill;
  StandIn backend;
  // Read before release(), which empties the handle that pid() looks at.
  const pid_t pid = backend.pid();
  auto registry = registry_of(backend.release());
  testing::internal::CaptureStdout();
  stop_children(registry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor] quorix-api exited cleanly\n");
  EXPECT_EQ(kill.calls(), "-TERM " + std::to_string(pid) + "\n");
  // The entry must leave the list, or the second call below would send a signal to a pid that the
  // system may have given to another process.
  EXPECT_TRUE(registry.children.empty());
  EXPECT_TRUE(reaped(pid));

  // A second call finds the list empty and does nothing.
  testing::internal::CaptureStdout();
  stop_children(registry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(kill.calls(), "-TERM " + std::to_string(pid) + "\n");
}

TEST(SupervisorStopChildren, AlreadyEndedChildIsReapedAtTheFirstPoll) {
  RecordingKill kill;
  auto child = platform::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  // Waits until the child has ended but is not yet reaped. Without this the child might still be
  // running at the first poll, and a different path would be tested.
  ASSERT_TRUE(test::eventually([&] { return is_zombie(pid); }));
  auto registry = registry_of(std::move(*child));
  testing::internal::CaptureStdout();
  stop_children(registry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor] quorix-api exited cleanly\n");
  EXPECT_EQ(kill.calls(), "-TERM " + std::to_string(pid) + "\n");  // still asked, as the order says
  EXPECT_TRUE(reaped(pid));
}

TEST(SupervisorStopChildren, ConcurrentCallsStopTheChildOnce) {
  RecordingKill kill;
  StandIn backend;
  const pid_t pid = backend.pid();
  // Both threads share this one registry, so its own locking has to decide which of them gets the
  // child.
  auto registry = registry_of(backend.release());
  testing::internal::CaptureStdout();
  std::thread first([&] { stop_children(registry); });
  std::thread second([&] { stop_children(registry); });
  first.join();
  second.join();
  // Read after both joins. A single line here and a single kill call below show that the other
  // thread found nothing left to do.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor] quorix-api exited cleanly\n");
  EXPECT_EQ(kill.calls(), "-TERM " + std::to_string(pid) + "\n");
  EXPECT_TRUE(registry.children.empty());
}

// The grace period these two wait out is shortened; the product's is pinned with the other waits.
Timings short_grace() {
  Timings timings;
  timings.stop_grace = std::chrono::seconds(1);
  return timings;
}

TEST(SupervisorStopChildren, ChildIgnoringSigtermIsKilledAfterTheGracePeriod) {
  RecordingKill kill;
  StandIn backend({{"QUORIX_TEST_IGNORE_SIGTERM", "1"}});
  const pid_t pid = backend.pid();
  auto registry = registry_of(backend.release());
  // Taken before the call, so the time measured below includes the entire grace period of 1 s.
  const auto before = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  stop_children(registry, short_grace());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor] quorix-api killed\n");
  EXPECT_GE(std::chrono::steady_clock::now() - before, short_grace().stop_grace);
  // Only the TERM request went through the kill program. The final SIGKILL leaves no line in the
  // log, so it is sent another way.
  EXPECT_EQ(kill.calls(), "-TERM " + std::to_string(pid) + "\n");
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(registry.children.empty());
}

TEST(SupervisorStopChildren, WithoutKillOnPathTheChildIsKilledAfterTheGracePeriod) {
  TempDir empty;
  // PATH holds just an empty folder, so looking up "kill" fails and the polite request cannot be
  // made.
  ScopedEnv path("PATH", empty.path().string());
  StandIn backend;  // would end at once on SIGTERM: "killed" shows that none came
  const pid_t pid = backend.pid();
  auto registry = registry_of(backend.release());
  testing::internal::CaptureStdout();
  // A failed TERM request must not end the stop early: the child still has to be killed and
  // reaped.
  stop_children(registry, short_grace());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[havenor] quorix-api killed\n");
  EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace havenor
