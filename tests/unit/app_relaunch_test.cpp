/*
 * Checks how relaunch_target() picks the path to start again. Inside an application bundle it
 * takes the executable named in Info.plist, and it falls back to the path it was given when that
 * name is missing or unusable. Each test works in its own temporary bundle folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/relaunch.hpp"

namespace fs = std::filesystem;
using havenor::platform::relaunch_target;

namespace {

class AppRelaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; leftovers under the same name are removed
    // before use.
    root_ = fs::temp_directory_path() / ("havenor-relaunch-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Havenor.app/Contents/MacOS");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_plist(const std::string& body) {
    std::ofstream(root_ / "Havenor.app/Contents/Info.plist") << body;
  }
  static std::string plist_naming(const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
           "<string>" + executable + "</string></dict></plist>\n";
  }
  // The file is not created, so the target is worked out from the path alone.
  fs::path exe() const { return root_ / "Havenor.app/Contents/MacOS/old-name"; }

  fs::path root_;
};

}  // namespace

TEST_F(AppRelaunch, StartsTheExecutableTheBundleNames) {
  write_plist(plist_naming("havenor-desktop"));
  EXPECT_EQ(relaunch_target(exe()), root_ / "Havenor.app/Contents/MacOS/havenor-desktop");
}

TEST_F(AppRelaunch, FallsBackToTheStartingPath) {
  struct Case {
    const char* what;
    std::string plist;  // empty: no Info.plist
  };
  const Case cases[] = {
      {"no Info.plist", ""},
      {"not a property list", "garbage"},
      {"no CFBundleExecutable", "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>x</string></dict></plist>"},
      {"a name that leaves the folder", plist_naming("../../evil")},
      {"an empty name", plist_naming("")},
  };
  for (const auto& c : cases) {
    // Clears the plist of the previous case, which would otherwise decide this one.
    fs::remove(root_ / "Havenor.app/Contents/Info.plist");
    if (!c.plist.empty()) write_plist(c.plist);
    EXPECT_EQ(relaunch_target(exe()), exe()) << c.what;
  }
}

TEST_F(AppRelaunch, OutsideABundleTheSamePathStarts) {
  write_plist(plist_naming("havenor-desktop"));
  // Lies beside the bundle, so its Info.plist must not apply.
  fs::path loose = root_ / "bin/havenor-desktop";
  EXPECT_EQ(relaunch_target(loose), loose);
}
