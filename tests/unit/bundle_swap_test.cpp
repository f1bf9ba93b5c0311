/*
 * Runs the bundle swap on small trees in a temporary folder and checks what is left on disk after
 * success, fallback and failure. The system calls reach the swap as a table of function pointers,
 * so a test can replace one of them with a function that refuses, fails or records and leave the
 * others real. The recording functions share one static log, which shows the order of flushes and
 * the exchange. The version file tells which tree stands at the installed path.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bundle_side_paths.hpp"
#include "platform/bundle_swap.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform {
namespace {

using namespace havenor::testsupport;

// Sets up an installed "old" tree and a staged "new" one under the same temporary folder. The log
// is public and static because the recording functions are plain functions with no fixture object
// to reach.
class BundleSwap : public ::testing::Test {
 public:
  // What the recording calls below saw, in order.
  static std::vector<std::string>& log() {
    static std::vector<std::string> entries;
    return entries;
  }

 protected:
  void SetUp() override {
    // The log outlives each test object, so entries of an earlier test would otherwise show up in
    // this one.
    log().clear();
    installed = dir / "Havenor.app";
    staged = dir / "Havenor.app.installing/Havenor.app";
    write_file(installed / "Contents/version", "old");
    // This file has no counterpart in the new tree, so it shows whether the old tree was replaced
    // whole or merely written over.
    write_file(installed / "Contents/only-in-old", "x");
    write_file(staged / "Contents/version", "new");
  }
  std::string version() { return read_file(installed / "Contents/version"); }

  TempDir dir;
  fs::path installed, staged;
};

std::unexpected<std::error_code> failed(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

// Stand-ins for the system calls, to play a file system without the exchange, or one whose renames fail.
int refuse_exchange(const char*, const char*) { return EINVAL; }
// EACCES is a real failure, unlike the EINVAL above: the swap reports it and does not go on to the
// renames.
int failing_exchange(const char*, const char*) { return EACCES; }
int plain_rename(const char* from, const char* to) { return system_swap_calls().rename(from, to); }
// Fails only when the source lies in the ".installing" folder, which is the step that moves the
// new tree in. Moving the old tree aside and putting it back still work.
int rename_in_fails(const char* from, const char* to) {
  if (std::strstr(from, ".installing")) return EXDEV;
  return plain_rename(from, to);
}
// Starts from the system's table, so the flush calls stay real and only the two given functions
// change.
BundleSwapCalls with(int (*exchange)(const char*, const char*), int (*rename)(const char*, const char*)) {
  BundleSwapCalls calls = system_swap_calls();
  calls.exchange = exchange;
  calls.rename = rename;
  return calls;
}

TEST_F(BundleSwap, ExchangeReplacesTheTreeAndRemovesTheOld) {
  bool seen = false;
  // The callback reads the version at the installed path, so it also proves that it runs once the
  // new tree is in place.
  ASSERT_TRUE(swap_bundle_into_place(staged, installed, [&] { seen = version() == "new"; }));
  EXPECT_TRUE(seen);
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(installed / "Contents/only-in-old"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));
}

TEST_F(BundleSwap, FallbackWhereTheExchangeIsRefused) {
  // An aside path that is already taken must not stop the fallback, which needs that name for the
  // old tree.
  write_file(bundle_aside_path(installed) / "leftover", "from an interrupted attempt");
  ASSERT_TRUE(swap_bundle_into_place(staged, installed, {}, with(refuse_exchange, plain_rename)));
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));
}

TEST_F(BundleSwap, FailuresLeaveTheOldBundleInPlace) {
  // The exchange is refused, the old tree is moved aside, then the move of the new tree fails with
  // EXDEV. That error is the one returned, even though the old tree is successfully put back after
  // it.
  EXPECT_EQ(swap_bundle_into_place(staged, installed, {}, with(refuse_exchange, rename_in_fails)), failed(EXDEV));
  EXPECT_EQ(version(), "old");  // put back from the aside path
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));

  EXPECT_EQ(swap_bundle_into_place(staged, installed, {}, with(failing_exchange, plain_rename)), failed(EACCES));
  EXPECT_EQ(version(), "old");

  EXPECT_EQ(swap_bundle_into_place(dir / "missing.app", installed), failed(ENOENT));
  EXPECT_EQ(version(), "old");
}

// With no old tree to trade places with, the new one must still arrive at the installed path.
TEST_F(BundleSwap, NothingInstalledYet) {
  fs::remove_all(installed);
  ASSERT_TRUE(swap_bundle_into_place(staged, installed));
  EXPECT_EQ(version(), "new");
}

// A leftover aside copy whose folders are read-only (as packages leave them) is cleared like any other.
TEST_F(BundleSwap, AReadOnlyLeftoverAsideDoesNotBlockTheFallback) {
  write_file(bundle_aside_path(installed) / "Contents/Resources/file", "left");
  // The file is written before its folders lose write permission, since a file cannot normally be
  // created in a read-only folder.
  fs::permissions(bundle_aside_path(installed) / "Contents/Resources", fs::perms(0555));
  fs::permissions(bundle_aside_path(installed) / "Contents", fs::perms(0555));
  ASSERT_TRUE(swap_bundle_into_place(staged, installed, {}, with(refuse_exchange, plain_rename)));
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));
}

// Recording calls: each notes what it was asked and what stood on disk at that moment.
int recording_flush_tree(const char* path) {
  // Both trees end in "Havenor.app", so the parent folder's name is logged to tell the staged one
  // apart.
  BundleSwap::log().push_back(std::string("flush tree ") + fs::path(path).parent_path().filename().native());
  return 0;
}
int recording_exchange(const char* a, const char* b) {
  BundleSwap::log().push_back("exchange");
  return system_swap_calls().exchange(a, b);
}
int recording_flush_folder(const char* path) {
  // After the exchange the old tree sits at the staged path. This looks for it from the folder
  // that holds both bundles, so the note can appear only when that folder is flushed, not for
  // "Havenor.app.installing".
  const bool old_tree_there = fs::exists(fs::path(path) / "Havenor.app.installing/Havenor.app/Contents/only-in-old");
  BundleSwap::log().push_back(std::string("flush folder ") + fs::path(path).filename().native() +
                              (old_tree_there ? " (old tree kept)" : ""));
  return 0;
}
int failing_flush(const char*) { return EIO; }

TEST_F(BundleSwap, NewTreeIsOnDiskBeforeTheExchangeAndTheOldGoesOnlyOnceTheSwapIs) {
  BundleSwapCalls calls{recording_exchange, plain_rename, recording_flush_tree, recording_flush_folder};
  ASSERT_TRUE(swap_bundle_into_place(staged, installed, {}, calls));
  const std::string top = dir.path().filename().native();
  // The new tree is flushed first, then the exchange is made, then the common folder is flushed
  // while the old tree still exists. A crash before that last flush could otherwise leave neither
  // tree whole on disk.
  EXPECT_EQ(log(), (std::vector<std::string>{"flush tree Havenor.app.installing", "exchange",
                                             "flush folder " + top + " (old tree kept)",
                                             "flush folder Havenor.app.installing"}));
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(staged));
}

TEST_F(BundleSwap, AFailedFlushNeverLosesTheOldTree) {
  // The new tree cannot be put on disk: nothing is swapped.
  BundleSwapCalls calls{recording_exchange, plain_rename, failing_flush, recording_flush_folder};
  EXPECT_EQ(swap_bundle_into_place(staged, installed, {}, calls), failed(EIO));
  EXPECT_EQ(version(), "old");
  // The failing flush records nothing itself, so an empty log means that neither the exchange nor
  // a folder flush was reached.
  EXPECT_TRUE(log().empty());

  // The swap is made but cannot be put on disk: the old tree stays beside it, for the next attempt to clear.
  calls = BundleSwapCalls{recording_exchange, plain_rename, recording_flush_tree, failing_flush};
  // Uses the staged tree that the failed attempt above left in place. The swap counts as done
  // although the folder flush fails, and the staged path now holds the old tree.
  EXPECT_TRUE(swap_bundle_into_place(staged, installed, {}, calls));
  EXPECT_EQ(version(), "new");
  EXPECT_EQ(read_file(staged / "Contents/version"), "old");
}

}  // namespace
}  // namespace havenor::platform
