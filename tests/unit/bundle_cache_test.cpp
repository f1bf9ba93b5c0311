#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <set>

#include "files_test_support.hpp"
#include "updates/bundle_paths.hpp"
#include "updates/safety_copies.hpp"

namespace havenor {
namespace {

using files_test::mode_of;
using files_test::names_in;
using files_test::read_file;
using files_test::ScopedEnv;
using files_test::set_mtime;
using files_test::TempDir;
using files_test::write_file;
namespace fs = std::filesystem;

class BundleCache : public ::testing::Test {
 protected:
  TempDir temp;
  ScopedEnv home{"HOME", (temp / "home").native()};
  fs::path bundle = temp / "Applications" / "Havenor.app";
  fs::path previous_dir = temp / "home/Library/Application Support/Havenor/updates/previous";
  fs::path previous = previous_dir / "Havenor.app";
  fs::path fake_tools = temp / "fake-tools";

  void SetUp() override {
    write_file(bundle / "Contents/Info.plist", "<plist/>", 0644);
    write_file(bundle / "Contents/MacOS/havenor-desktop", "#!/bin/sh\n", 0755);
    write_file(bundle / "Contents/Resources/quorix-api/quorix-api", "backend", 0750);
    fs::create_symlink("../MacOS/havenor-desktop", bundle / "Contents/Resources/launcher");
    set_mtime(bundle / "Contents/Info.plist", 1'600'000'000, 123'456'789);
    // An earlier cache, to be replaced or removed.
    write_file(previous_dir / "Havenor.app/Contents/Info.plist", "old");
    write_file(previous_dir / "stray", "left by someone");
  }

  // A `ditto` of the test's own on a PATH of its own.
  void use_fake_ditto(const std::string& body) {
    write_file(fake_tools / "ditto", "#!/bin/sh\n" + body + "\n", 0755);
  }

  std::string cache_capturing_stderr(const std::optional<fs::path>& running) {
    testing::internal::CaptureStderr();
    cache_running_bundle(running);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(BundleCache, CopiesTheBundleWithTheStandInTool) {
  ScopedEnv path("PATH", files_test::ditto_folder().native() + ":/usr/bin:/bin");
  EXPECT_EQ(cache_capturing_stderr(bundle), "");
  EXPECT_EQ(names_in(previous_dir), std::set<std::string>{"Havenor.app"});
  EXPECT_EQ(read_file(previous / "Contents/Info.plist"), "<plist/>");
  EXPECT_EQ(read_file(previous / "Contents/Resources/quorix-api/quorix-api"), "backend");
  EXPECT_EQ(mode_of(previous / "Contents/MacOS/havenor-desktop"), 0755u);
  EXPECT_EQ(mode_of(previous / "Contents/Resources/quorix-api/quorix-api"), 0750u);
  EXPECT_EQ(fs::read_symlink(previous / "Contents/Resources/launcher"), "../MacOS/havenor-desktop");
  struct stat st {};
  ASSERT_EQ(::stat((previous / "Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
}

TEST_F(BundleCache, RunsDittoWithExactlyTheTwoPaths) {
  use_fake_ditto("printf '%s\\n' \"$#\" \"$1\" \"$2\" > \"$0.args\"; /bin/mkdir -p \"$2\"");
  ScopedEnv path("PATH", fake_tools.native());
  EXPECT_EQ(cache_capturing_stderr(bundle), "");
  const std::string args = read_file(fake_tools / "ditto.args");
  // The copy goes to a temporary folder inside previous_bundle_dir, renamed to previous_bundle afterwards.
  EXPECT_EQ(args, "2\n" + bundle.native() + "\n" + (previous_dir / "Havenor.app.partial").native() + "\n");
  EXPECT_EQ(names_in(previous_dir), std::set<std::string>{"Havenor.app"});
}

TEST_F(BundleCache, FailureGivesTheLineAndNoPreviousFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> fake;  // none: no ditto on PATH at all
  };
  const Case cases[] = {
      {"not found", std::nullopt},
      {"non-zero exit", "/bin/mkdir -p \"$2/Contents\"; exit 3"},
      {"ended by a signal", "/bin/mkdir -p \"$2/Contents\"; kill -KILL $$"},
  };
  for (const auto& c : cases) {
    write_file(previous_dir / "Havenor.app/Contents/Info.plist", "old");
    fs::remove_all(fake_tools);
    fs::create_directories(fake_tools);
    if (c.fake) use_fake_ditto(*c.fake);
    ScopedEnv path("PATH", fake_tools.native());
    EXPECT_EQ(cache_capturing_stderr(bundle), bundle_cache_failed_line) << c.what;
    EXPECT_FALSE(fs::exists(previous_dir)) << c.what;
  }
  EXPECT_EQ(bundle_cache_failed_line.size(), 78u);
}

// The copy tool is looked up on PATH first; only when none can be started there, the bundle's own one runs.
TEST_F(BundleCache, FindsTheCopyToolOnPathFirstThenInTheBundle) {
  const std::string record = "/bin/mkdir -p \"$2\"; /usr/bin/touch \"$0.ran\"";
  struct Case {
    const char* what;
    std::optional<std::string> on_path;  // none: no ditto on PATH
    std::optional<std::string> bundled;  // none: the bundle carries none
    const char* ran;                     // which of the two ran, or "" for neither
    bool cached;
  };
  const Case cases[] = {
      {"only on PATH", record, std::nullopt, "path", true},
      {"both: PATH wins", record, record, "path", true},
      {"only in the bundle", std::nullopt, record, "bundle", true},
      {"PATH's fails: no second try", record + "; exit 3", record, "path", false},
      {"the bundle's fails", std::nullopt, record + "; exit 3", "bundle", false},
      {"neither", std::nullopt, std::nullopt, "", false},
  };
  const fs::path bundled = bundle / "Contents/MacOS/ditto";
  for (const auto& c : cases) {
    fs::remove_all(fake_tools);
    fs::create_directories(fake_tools);
    fs::remove(bundled);
    if (c.on_path) use_fake_ditto(*c.on_path);
    if (c.bundled) write_file(bundled, "#!/bin/sh\n" + *c.bundled + "\n", 0755);
    ScopedEnv path("PATH", fake_tools.native());
    EXPECT_EQ(cache_capturing_stderr(bundle), c.cached ? "" : std::string(bundle_cache_failed_line)) << c.what;
    const std::string ran = fs::exists(fake_tools / "ditto.ran") ? "path" : fs::exists(bundled.native() + ".ran") ? "bundle" : "";
    EXPECT_EQ(ran, c.ran) << c.what;
    EXPECT_EQ(fs::exists(previous), c.cached) << c.what;
    fs::remove(bundled.native() + ".ran");
  }
}

// With no copy tool on PATH the bundle copies itself, its own tool included, so the copy can cache itself again.
TEST_F(BundleCache, ABundleCarryingTheStandInToolCopiesItselfWithoutPath) {
  fs::copy_file(files_test::ditto_folder() / "ditto", bundle / "Contents/MacOS/ditto");
  ScopedEnv path("PATH", fake_tools.native());
  EXPECT_EQ(cache_capturing_stderr(bundle), "");
  EXPECT_EQ(read_file(previous / "Contents/MacOS/ditto"), read_file(bundle / "Contents/MacOS/ditto"));
  EXPECT_EQ(mode_of(previous / "Contents/MacOS/ditto"), mode_of(bundle / "Contents/MacOS/ditto"));
  EXPECT_EQ(read_file(previous / "Contents/Info.plist"), "<plist/>");
}

// An earlier cache (or a copy cut short) holds the read-only folders the package gave the bundle: it is replaced
// whole, or, when the copy fails, nothing of it is left for a revert to take.
TEST_F(BundleCache, ReadOnlyEarlierCacheNeverLeavesPartOfItself) {
  const struct {
    const char* what;
    std::optional<std::string> fake;  // none: the build's copy tool
  } cases[] = {{"copy succeeds", std::nullopt}, {"copy fails", "/bin/mkdir -p \"$2/Contents\"; exit 3"}};
  for (const auto& c : cases) {
    for (const fs::path& tree : {previous, previous_dir / "Havenor.app.partial"}) {
      write_file(tree / "Contents/Info.plist", "old");
      write_file(tree / "Contents/Resources/web/index.html", "old page");
      fs::permissions(tree / "Contents/Resources/web", fs::perms(0555));
      fs::permissions(tree / "Contents", fs::perms(0555));
    }
    fs::remove_all(fake_tools);
    fs::create_directories(fake_tools);
    if (c.fake) use_fake_ditto(*c.fake);
    ScopedEnv path("PATH", c.fake ? fake_tools.native() : files_test::ditto_folder().native());
    const std::string err = cache_capturing_stderr(bundle);
    if (c.fake) {
      EXPECT_EQ(err, bundle_cache_failed_line) << c.what;
      EXPECT_FALSE(fs::exists(previous_dir)) << c.what;
    } else {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(names_in(previous_dir), std::set<std::string>{"Havenor.app"}) << c.what;
      EXPECT_EQ(read_file(previous / "Contents/Info.plist"), "<plist/>") << c.what;
      EXPECT_FALSE(fs::exists(previous / "Contents/Resources/web")) << c.what;
    }
  }
}

TEST_F(BundleCache, StandInToolThatCannotCopyEverything) {
  // A socket cannot be copied: the tool says so, exits non-zero, and nothing is left behind.
  const fs::path socket_path = bundle / "Contents/s";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ScopedEnv path("PATH", files_test::ditto_folder().native());
  const std::string err = cache_capturing_stderr(bundle);
  EXPECT_TRUE(err.starts_with("ditto: ")) << err;
  EXPECT_TRUE(err.ends_with(bundle_cache_failed_line)) << err;
  EXPECT_FALSE(fs::exists(previous_dir));
}

TEST_F(BundleCache, OutsideABundleNothingRuns) {
  use_fake_ditto("/usr/bin/touch \"$0.ran\"");
  ScopedEnv path("PATH", fake_tools.native());
  for (int i = 0; i < 2; ++i) {
    testing::internal::CaptureStderr();
    if (i == 0) {
      cache_running_bundle(std::nullopt);
    } else {
      cache_running_bundle();  // this test program lies in a build folder, not in a bundle
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_FALSE(fs::exists(fake_tools / "ditto.ran"));
  EXPECT_EQ(read_file(previous / "Contents/Info.plist"), "old");
  EXPECT_TRUE(fs::exists(previous_dir / "stray"));
}

TEST_F(BundleCache, NothingWithoutHome) {
  use_fake_ditto("/usr/bin/touch \"$0.ran\"");
  ScopedEnv path("PATH", fake_tools.native());
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(cache_capturing_stderr(bundle), "");
  EXPECT_FALSE(fs::exists(fake_tools / "ditto.ran"));
}

// The process dies while the copy is under way: what is on disk must never pass for a cached bundle.
TEST_F(BundleCache, InterruptedCopyLeavesNoPreviousBundle) {
  use_fake_ditto("/bin/mkdir -p \"$2/Contents/MacOS\"; echo partial > \"$2/Contents/Info.plist\"; kill -KILL $PPID; exit 0");
  ScopedEnv path("PATH", fake_tools.native());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cache_running_bundle(bundle);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(fs::exists(previous));
}

}  // namespace
}  // namespace havenor
