/*
 * Checks that checkpoint kills its process when HAVENOR_TEST_KILL_AT equals the step's name and
 * otherwise returns. Each case runs in a forked child, because the kill would end the test program
 * too.
 */
#include "platform/checkpoint.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

// Runs checkpoint(step) in a child with HAVENOR_TEST_KILL_AT set to kill_at (or unset) and returns its wait status.
int status_of_child(const char* kill_at, const char* step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The variable is changed in the child only, so no case affects the next one.
    if (kill_at) ::setenv("HAVENOR_TEST_KILL_AT", kill_at, 1);
    else ::unsetenv("HAVENOR_TEST_KILL_AT");
    // Exit status 7 is reached only if checkpoint returns, which tells survival from other exits.
    havenor::platform::checkpoint(step);
    ::_exit(7);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

TEST(CheckpointTest, StopsDeadOnlyAtTheNamedStep) {
  struct Case { const char* kill_at; const char* step; bool killed; };
  // The whole name has to match: a longer or shorter name sharing the same start does not count.
  const Case cases[] = {
      {"install.swapped", "install.swapped", true},
      {"install.swapped", "install.staged", false},
      {"install.swapped", "install.swapped.extra", false},
      {"install", "install.swapped", false},
      {nullptr, "install.swapped", false},
      {"", "install.swapped", false},
  };
  for (const auto& c : cases) {
    int status = status_of_child(c.kill_at, c.step);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.step;
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << c.step;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << c.step;
      EXPECT_EQ(WEXITSTATUS(status), 7) << c.step;
    }
  }
}

}  // namespace
