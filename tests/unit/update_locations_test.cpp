/*
 * Checks the paths under which update state is kept, all derived from HOME at the moment of the
 * call. One table pairs the location functions with the text expected after HOME, and two tests
 * run it against usable and unusable values. The rest cover re-reading HOME, the names a snapshot
 * folder may have, and the joining rule that explains the expected prefixes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "files_test_support.hpp"
#include "updates/locations.hpp"

namespace havenor {
namespace {

using files_test::ScopedEnv;
using Location = std::function<std::optional<std::filesystem::path>()>;

struct NamedLocation {
  const char* name;
  Location location;
  const char* suffix;  // what follows the value of HOME
};

// Built once, but it stores functions and not paths, so changing HOME between calls still affects
// the results. A new location added here is covered by both the present and the absent test.
const std::vector<NamedLocation>& all_locations() {
  static const std::vector<NamedLocation> table = {
      {"app_support_dir", app_support_dir, "Library/Application Support/Havenor"},
      {"updates_dir", updates_dir, "Library/Application Support/Havenor/updates"},
      {"pending_update_path", pending_update_path, "Library/Application Support/Havenor/updates/pending_update.json"},
      {"pending_update_file", pending_update_file, "Library/Application Support/Havenor/updates/pending_update.json"},
      {"previous_bundle_dir", previous_bundle_dir, "Library/Application Support/Havenor/updates/previous"},
      {"previous_bundle", previous_bundle, "Library/Application Support/Havenor/updates/previous/Havenor.app"},
      {"db_snapshots_dir", db_snapshots_dir, "Library/Application Support/Havenor/updates/db-snapshots"},
      {"db_snapshot", [] { return db_snapshot("1.2.3-beta.1"); },
       "Library/Application Support/Havenor/updates/db-snapshots/1.2.3-beta.1"},
      {"backend_data_dir", backend_data_dir, "Library/Application Support/Havenor/data"},
  };
  return table;
}

TEST(UpdateLocations, FormedFromHomeWithTheJoiningRule) {
  struct Case {
    std::string home;
    std::string prefix;
  };
  // The prefix is HOME plus a separator where one is needed. An empty HOME gets none, because
  // adding "/" would turn a relative path into one at the root. The last row shows that valid
  // non-ASCII UTF-8 passes through unchanged.
  const Case cases[] = {
      {"/home/ana", "/home/ana/"},
      {"/home/ana/", "/home/ana/"},    // no second "/" after one that is there
      {"/home/ana//", "/home/ana//"},  // used unchanged
      {"/", "/"},
      {"", ""},  // relative to the working folder
      {"relative", "relative/"},
      {"/home/\xC3\xA1na", "/home/\xC3\xA1na/"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    for (const auto& location : all_locations()) {
      auto path = location.location();
      ASSERT_TRUE(path) << location.name << " with HOME=" << c.home;
      // Compares the native strings because path equality works on components and would treat
      // "/home/ana//" and "/home/ana/" as equal.
      EXPECT_EQ(path->native(), c.prefix + location.suffix) << location.name << " with HOME=" << c.home;
    }
  }
}

TEST(UpdateLocations, AbsentWithoutUsableHome) {
  // Besides an unset HOME, these are three kinds of malformed UTF-8: a byte that never occurs in
  // it, an overlong form of "/", and an encoded surrogate.
  const std::optional<std::string> homes[] = {std::nullopt, "/home/\xFF", "/home/\xC0\xAF", "/home/\xED\xA0\x80"};
  for (const auto& value : homes) {
    ScopedEnv home("HOME", value);
    for (const auto& location : all_locations()) {
      EXPECT_FALSE(location.location()) << location.name << " with HOME=" << value.value_or("(unset)");
    }
  }
}

TEST(UpdateLocations, RecomputedAtEachCall) {
  ScopedEnv first("HOME", "/one");
  EXPECT_EQ(updates_dir()->native(), "/one/Library/Application Support/Havenor/updates");
  ScopedEnv second("HOME", "/two");
  EXPECT_EQ(updates_dir()->native(), "/two/Library/Application Support/Havenor/updates");
}

TEST(UpdateLocations, SnapshotNameMustStayOneFolderInside) {
  ScopedEnv home("HOME", "/h");
  // An empty name or "." would mean the snapshots folder itself, ".." its parent, and the others a
  // nested or unrelated place.
  for (const char* version : {"", ".", "..", "../x", "a/b", "/abs"}) {
    EXPECT_FALSE(db_snapshot(version)) << version;
  }
  // The explicit length keeps the NUL and the x in the view. Built from the bare literal, it would
  // end at the NUL and hold just "1".
  EXPECT_FALSE(db_snapshot(std::string_view("1\0x", 3)));
  EXPECT_TRUE(db_snapshot("1.0.0+build.5"));
  EXPECT_TRUE(db_snapshot("...x"));  // a plain name, however odd
}

TEST(UpdateLocations, JoinPath) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  };
  // An empty right side still gets the separator, so "/x" becomes "/x/", while an empty left side
  // adds none.
  const Case cases[] = {
      {"", "a", "a"}, {"/", "a", "/a"}, {"x", "a/b", "x/a/b"}, {"x/", "a", "x/a"}, {"/x", "", "/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.left, c.right).native(), c.joined) << c.left << " + " << c.right;
}

}  // namespace
}  // namespace havenor
