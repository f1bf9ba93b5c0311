#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/bundle_swap.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform {
namespace {

using namespace havenor::testsupport;

class BundleSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = dir / "Havenor.app";
    staged = dir / "Havenor.app.installing/Havenor.app";
    write_file(installed / "Contents/version", "old");
    write_file(installed / "Contents/only-in-old", "x");
    write_file(staged / "Contents/version", "new");
  }
  std::string version() { return read_file(installed / "Contents/version"); }

  TempDir dir;
  fs::path installed, staged;
};

// Stand-ins for the system calls, to play a file system without the exchange, or one whose renames fail.
int refuse_exchange(const char*, const char*) { return EINVAL; }
int failing_exchange(const char*, const char*) { return EACCES; }
int plain_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }
int rename_in_fails(const char* from, const char* to) {
  if (std::strstr(from, ".installing")) return EXDEV;
  return plain_rename(from, to);
}

TEST_F(BundleSwap, ExchangeReplacesTheTreeAndRemovesTheOld) {
  ASSERT_FALSE(swap_bundle_into_place(staged, installed));
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(installed / "Contents/only-in-old"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));
}

TEST_F(BundleSwap, FallbackWhereTheExchangeIsRefused) {
  write_file(bundle_aside_path(installed) / "leftover", "from an interrupted attempt");
  ASSERT_FALSE(swap_bundle_into_place(staged, installed, {refuse_exchange, plain_rename}));
  EXPECT_EQ(version(), "new");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));
}

TEST_F(BundleSwap, FailuresLeaveTheOldBundleInPlace) {
  EXPECT_EQ(swap_bundle_into_place(staged, installed, {refuse_exchange, rename_in_fails}),
            std::error_code(EXDEV, std::generic_category()));
  EXPECT_EQ(version(), "old");  // put back from the aside path
  EXPECT_FALSE(fs::exists(bundle_aside_path(installed)));

  EXPECT_EQ(swap_bundle_into_place(staged, installed, {failing_exchange, plain_rename}),
            std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(version(), "old");

  EXPECT_EQ(swap_bundle_into_place(dir / "missing.app", installed), std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(version(), "old");
}

TEST_F(BundleSwap, NothingInstalledYet) {
  fs::remove_all(installed);
  ASSERT_FALSE(swap_bundle_into_place(staged, installed));
  EXPECT_EQ(version(), "new");
}

}  // namespace
}  // namespace havenor::platform
