/*
 * Tests replacing an installed application bundle with one unpacked from a .tar.gz, and that a
 * failed attempt leaves the old bundle as it was. A test describes the package as JSON entries,
 * archive() turns them into package bytes, and install_bundle_package() takes those bytes. The
 * same work is also tested in its two steps, stage_bundle_package() and swap_staged_bundle(). An
 * optional hook runs between them, which lets tests look at or disturb the state just before the
 * swap. Failure cases end in expect_untouched().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/bundle_side_paths.hpp"
#include "platform/updater/installer.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;
using nlohmann::json;

class UpdaterInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = dir / "Applications/Havenor.app";
    write_file(bundle / "Contents/MacOS/havenor-desktop", "old program");
    // A file the new package lacks: if it survives an install, the trees were merged instead of
    // replaced.
    write_file(bundle / "Contents/only-in-old", "x");
  }

  // A .tar.gz made from a list of entries by tests/fixtures/make_tar.py.
  std::vector<std::uint8_t> archive(const json& entries) {
    // Both file names are reused by later calls. That works in the loops below because the package
    // is returned as bytes in memory.
    write_file(dir / "spec.json", entries.dump());
    must_run({"python3", (source_dir() / "tests/fixtures/make_tar.py").string(), (dir / "spec.json").string(),
              (dir / "package.tar.gz").string()});
    return bytes_of(read_file(dir / "package.tar.gz"));
  }
  // A valid bundle that also covers the finer points: a folder with an unusual mode, one without a
  // mode, a fixed modification time and two relative links. Frameworks has no entry of its own, so
  // unpacking has to create it for the link. The top folder must stay first, since a test below
  // changes entries[0].
  static json good_entries() {
    return json::array({
        {{"name", "Havenor.app"}, {"type", "dir"}, {"mode", "755"}},
        {{"name", "Havenor.app/Contents"}, {"type", "dir"}, {"mode", "750"}},
        {{"name", "Havenor.app/Contents/MacOS"}, {"type", "dir"}},
        {{"name", "Havenor.app/Contents/MacOS/havenor-desktop"}, {"data", "new program"}, {"mode", "755"},
         {"mtime", 1600000000}},
        {{"name", "Havenor.app/Contents/Info.plist"}, {"data", "<plist/>"}, {"mode", "644"}},
        {{"name", "Havenor.app/Contents/Current"}, {"type", "symlink"}, {"target", "MacOS"}},
        {{"name", "Havenor.app/Contents/Frameworks/lib.so"}, {"type", "symlink"}, {"target", "../MacOS/havenor-desktop"}},
    });
  }
  // The running bundle is the old one, and nothing of the attempt is left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/havenor-desktop"), "old program");
    EXPECT_TRUE(fs::exists(bundle / "Contents/only-in-old"));
    EXPECT_FALSE(fs::exists(install_staging_path(bundle)));
    // Counting the neighbours catches leftovers under any name; the bundle itself is the one
    // expected.
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(bundle.parent_path())) ++beside;
    EXPECT_EQ(beside, 1u);
  }

  TempDir dir;
  fs::path bundle;
};

TEST_F(UpdaterInstaller, ReplacesTheBundleKeepingModesTimesAndLinks) {
  auto package = archive(good_entries());
  ASSERT_TRUE(install_bundle_package(package, bundle).has_value());
  const auto exe = bundle / "Contents/MacOS/havenor-desktop";
  EXPECT_EQ(read_file(exe), "new program");
  EXPECT_FALSE(fs::exists(bundle / "Contents/only-in-old"));
  struct stat st{};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(stat((bundle / "Contents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // the package's mode, not the staging folder's
  // Reads the link's own text, which must stay relative to keep working after the bundle is moved
  // into place.
  EXPECT_EQ(fs::read_symlink(bundle / "Contents/Current"), "MacOS");
  // Read through the link: from Contents/Frameworks, ../MacOS/havenor-desktop is the new program.
  EXPECT_EQ(read_file(bundle / "Contents/Frameworks/lib.so"), "new program");
  EXPECT_FALSE(fs::exists(install_staging_path(bundle)));
  EXPECT_FALSE(fs::exists(bundle.string() + ".old"));
}

TEST_F(UpdaterInstaller, ReplacesTheProgramWhileItRuns) {
  // The old bundle's program is a real process; replacing files by rename never writes over it.
  const auto exe = bundle / "Contents/MacOS/havenor-desktop";
  // SetUp already wrote a text file here, so without overwrite_existing the copy would fail.
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms(0755));
  // Sleeps far longer than the install takes; it is killed below.
  pid_t running = start_command({exe.string(), "600"});
  bool hook_saw_old = false;
  // The hook runs once the package is unpacked but before the swap, so the old tree must still be
  // in place.
  auto result = install_bundle_package(archive(good_entries()), bundle, [&] {
    hook_saw_old = fs::exists(bundle / "Contents/only-in-old");
  });
  // Stopped before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the process running.
  kill(running, SIGKILL);
  wait_command(running);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(hook_saw_old);
  EXPECT_EQ(read_file(exe), "new program");
}

// Link targets are resolved from the folder of the link. For Havenor.app/up, "a/../.." goes into
// a, back to Havenor.app and then to its parent, so it escapes although it starts inwards.
// "../../beside" from Contents would stay in the unpacking folder, but it leaves the bundle and is
// refused too.
TEST_F(UpdaterInstaller, EntriesThatEscapeAreRefusedAndNothingIsReplaced) {
  const auto outside = dir / "escaped";
  struct Case {
    const char* name;
    json extra;
  } cases[] = {
      {"dot-dot at the top", {{"name", "../escaped"}, {"data", "x"}}},
      {"dot-dot inside", {{"name", "Havenor.app/../../escaped"}, {"data", "x"}}},
      {"absolute path", {{"name", outside.string()}, {"data", "x"}}},
      {"symlink to an absolute path", {{"name", "Havenor.app/Contents/etc"}, {"type", "symlink"}, {"target", "/etc"}}},
      {"symlink climbing out", {{"name", "Havenor.app/Contents/up"}, {"type", "symlink"}, {"target", "../../../escaped"}}},
      {"symlink leaving the bundle", {{"name", "Havenor.app/Contents/up"}, {"type", "symlink"}, {"target", "../../beside"}}},
      {"symlink to the bundle's parent", {{"name", "Havenor.app/up"}, {"type", "symlink"}, {"target", "a/../.."}}},
      {"hard link to an absolute path", {{"name", "Havenor.app/Contents/passwd"}, {"type", "hardlink"},
                                         {"target", "/etc/passwd"}}},
      {"hard link climbing out", {{"name", "Havenor.app/Contents/x"}, {"type", "hardlink"}, {"target", "../escaped"}}},
  };
  for (const auto& c : cases) {
    auto entries = good_entries();
    // Added to a complete valid bundle, so one bad entry must be enough to refuse the whole
    // package.
    entries.push_back(c.extra);
    auto result = install_bundle_package(archive(entries), bundle);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with("Failed to unpack the update package: ")) << c.name << ": " << result.error();
    // symlink_status does not follow links, so even a dangling link at this place would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.name;
    expect_untouched();
  }
}

TEST_F(UpdaterInstaller, WritingThroughALinkIsRefused) {
  // A link inside the tree pointing at its own folder is harmless; writing a file through it is not allowed.
  auto entries = good_entries();
  entries.push_back({{"name", "Havenor.app/Contents/self"}, {"type", "symlink"}, {"target", "."}});
  // This would land in Contents/through, still inside the bundle; it is refused because the path
  // passes through a link.
  entries.push_back({{"name", "Havenor.app/Contents/self/through"}, {"data", "x"}});
  auto result = install_bundle_package(archive(entries), bundle);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to unpack the update package: ")) << result.error();
  expect_untouched();
}

// These archives unpack without error and are refused for what they hold: a second bundle, a stray
// top-level file, a folder without the .app ending, a plain file or a link named like a bundle, or
// nothing.
TEST_F(UpdaterInstaller, PackageMustHoldExactlyOneBundle) {
  const std::string one_bundle = "The update package must hold exactly one application bundle";
  json two = good_entries();
  two.push_back({{"name", "Other.app/Contents/x"}, {"data", "x"}});
  json stray = good_entries();
  stray.push_back({{"name", "README"}, {"data", "x"}});
  json not_app = json::array({{{"name", "Havenor/Contents/x"}, {"data", "x"}}});
  json file_app = json::array({{{"name", "Havenor.app"}, {"data", "x"}}});
  json link_app = json::array({{{"name", "Havenor.app"}, {"type", "symlink"}, {"target", "."}}});
  for (const json& entries : {two, stray, not_app, file_app, link_app, json::array()}) {
    auto result = install_bundle_package(archive(entries), bundle);
    ASSERT_FALSE(result.has_value()) << entries.dump();
    EXPECT_EQ(result.error(), one_bundle) << entries.dump();
    expect_untouched();
  }
}

TEST_F(UpdaterInstaller, NotAnArchive) {
  // Plain text instead of gzip data gives the same error prefix as a refused entry.
  auto result = install_bundle_package(bytes_of("this is not a gzip-compressed tar"), bundle);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to unpack the update package: ")) << result.error();
  expect_untouched();
}

TEST_F(UpdaterInstaller, LeftoversOfAnInterruptedAttemptAreCleared) {
  // Shares its folder with the new bundle, so unpacking over it without clearing would carry this
  // file into the installed app.
  write_file(install_staging_path(bundle) / "Havenor.app/Contents/stale", "x");
  // A second bundle in the staging folder, which would break the rule of exactly one if it were
  // counted.
  write_file(install_staging_path(bundle) / "Stale.app/x", "x");
  // A crash after the swap leaves the old tree there, with the read-only folders its package gave it.
  write_file(install_staging_path(bundle) / "Havenor.app/Contents/Resources/web/index.html", "x");
  // Done after the files are written. An ordinary user cannot delete entries from a folder without
  // write permission, so clearing has to deal with the modes first.
  fs::permissions(install_staging_path(bundle) / "Havenor.app/Contents/Resources/web", fs::perms(0555));
  fs::permissions(install_staging_path(bundle) / "Havenor.app/Contents", fs::perms(0555));
  ASSERT_TRUE(install_bundle_package(archive(good_entries()), bundle).has_value());
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/havenor-desktop"), "new program");
  EXPECT_FALSE(fs::exists(bundle / "Contents/stale"));
  EXPECT_FALSE(fs::exists(install_staging_path(bundle)));
}

// Read-only folders in the package (a common result of packaging), the top folder too, stay read-only in the
// installed bundle, and the next install still replaces that bundle and leaves nothing beside it.
TEST_F(UpdaterInstaller, ReadOnlyFoldersNeverWedgeTheNextInstall) {
  auto entries = good_entries();
  entries[0]["mode"] = "555";
  // The read-only folder comes before the file inside it, so its mode must not stop later entries
  // from being written there.
  entries.push_back({{"name", "Havenor.app/Contents/Resources/web"}, {"type", "dir"}, {"mode", "555"}});
  entries.push_back({{"name", "Havenor.app/Contents/Resources/web/index.html"}, {"data", "page"}, {"mode", "444"}});
  // Round 0 replaces the writable bundle from SetUp; round 1 replaces the read-only one that round
  // 0 installed.
  for (int round = 0; round < 2; ++round) {
    auto result = install_bundle_package(archive(entries), bundle);
    ASSERT_TRUE(result.has_value()) << "round " << round << ": " << result.error();
    EXPECT_EQ(read_file(bundle / "Contents/Resources/web/index.html"), "page");
    EXPECT_EQ(fs::status(bundle / "Contents/Resources/web").permissions(), fs::perms(0555));
    EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0555));
    // The same count as in expect_untouched(), which cannot be used here because it expects the
    // old program.
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(bundle.parent_path())) ++beside;
    EXPECT_EQ(beside, 1u) << "round " << round;
  }
}

// Staging is everything that can fail: until the swap the running bundle is untouched, and a staged package that
// is dropped leaves nothing beside it.
TEST_F(UpdaterInstaller, StagingChangesNothingAtTheBundle) {
  {
    // The staged package is owned by this object; leaving the block destroys it and must remove
    // the staging folder.
    auto staged = stage_bundle_package(archive(good_entries()), bundle);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_EQ(read_file(staged->path() / "Contents/MacOS/havenor-desktop"), "new program");
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/havenor-desktop"), "old program");
  }
  expect_untouched();

  auto staged = stage_bundle_package(archive(good_entries()), bundle);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  bool hook_ran = false;
  // Moving hands the staged package over to the swap, so staged is not used afterwards.
  ASSERT_TRUE(swap_staged_bundle(std::move(*staged), [&] { hook_ran = true; }).has_value());
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/havenor-desktop"), "new program");
  EXPECT_FALSE(fs::exists(install_staging_path(bundle)));
}

TEST_F(UpdaterInstaller, AFailedSwapLeavesTheBundle) {
  // The staged bundle vanishes between unpacking and the swap: nothing can be put in place.
  auto result = install_bundle_package(archive(good_entries()), bundle, [&] {
    // Runs when unpacking has already succeeded, so only the move into place can fail.
    fs::remove_all(install_staging_path(bundle) / "Havenor.app");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to move the new app into place");
  // The old bundle must be in its place again, and the emptied staging folder must be gone as
  // well.
  expect_untouched();
}

}  // namespace
}  // namespace havenor::platform::updater
