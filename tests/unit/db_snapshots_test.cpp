/*
 * Checks how database files are copied into a folder per version and how old snapshot folders are
 * pruned down to the two newest. The paths hang off a HOME inside a temporary folder, so the
 * functions under test find their folders through the environment. Pruning goes by modification
 * time, which is why the tests set times explicitly and do so after filling a folder. A snapshot
 * is taken before the prune that follows it, and its folder then counts as one of the two kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "files_test_support.hpp"
#include "updates/locations.hpp"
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

// Members are initialised in the order they are declared, so temp has to come first: HOME and both
// paths are built from it.
class DbSnapshots : public ::testing::Test {
 protected:
  TempDir temp;
  ScopedEnv home{"HOME", temp.path().native()};
  fs::path data = temp / "Library/Application Support/Havenor/data";
  fs::path snapshots = temp / "Library/Application Support/Havenor/updates/db-snapshots";

  // The time is set last, because creating quorix.db inside the folder changes the folder's own
  // modification time.
  void make_snapshot_folder(const std::string& name, std::int64_t seconds, long nanoseconds = 0) {
    fs::create_directories(snapshots / name);
    write_file(snapshots / name / "quorix.db", name);
    set_mtime(snapshots / name, seconds, nanoseconds);
  }
};

TEST_F(DbSnapshots, CopiesTheFilesPresentWithTheirBits) {
  struct Case {
    const char* version;
    std::vector<std::pair<std::string, mode_t>> files;
  };
  // The modes differ from file to file, so a copy that gave them all one default would be caught.
  // The last case has no database files and still expects a folder, an empty one.
  const Case cases[] = {
      {"1.0.0", {{"quorix.db", 0600}, {"quorix.db-wal", 0640}, {"quorix.db-shm", 0644}}},
      {"1.1.0", {{"quorix.db", 0640}}},
      {"1.2.0", {}},
  };
  for (const auto& c : cases) {
    // The live folder is rebuilt for each case, or files of the case before would be copied as
    // well.
    fs::remove_all(data);
    fs::create_directories(data);
    write_file(data / "unrelated.db", "not copied");
    for (const auto& [name, mode] : c.files) write_file(data / name, name + " of " + c.version, mode);
    snapshot_database(c.version);
    const fs::path snapshot = snapshots / c.version;
    ASSERT_TRUE(fs::is_directory(snapshot)) << c.version;
    // Built from the live files alone, so unrelated.db turning up in the snapshot fails the
    // comparison.
    std::set<std::string> expected;
    for (const auto& [name, mode] : c.files) {
      expected.insert(name);
      EXPECT_EQ(read_file(snapshot / name), name + " of " + c.version);
      EXPECT_EQ(mode_of(snapshot / name), mode) << name;
    }
    EXPECT_EQ(names_in(snapshot), expected) << c.version;
  }
}

// The same target version again: the folder is reused. A companion file of the earlier snapshot that is not copied
// now would be read back with this snapshot's database (SQLite removes them at a clean close), so it goes.
TEST_F(DbSnapshots, ReusedFolderHoldsOnlyThisSnapshot) {
  struct Case {
    const char* what;
    std::vector<std::string> live;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"companions gone from the live folder", {"quorix.db"}, {"quorix.db"}},
      {"one companion now", {"quorix.db", "quorix.db-wal"}, {"quorix.db", "quorix.db-wal"}},
      {"all three now", {"quorix.db", "quorix.db-wal", "quorix.db-shm"},
       {"quorix.db", "quorix.db-wal", "quorix.db-shm"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    // Every case starts with all three old files in the snapshot folder, so any name left out of
    // the live list must be deleted, not just left uncopied.
    for (const char* name : {"quorix.db", "quorix.db-wal", "quorix.db-shm"}) {
      write_file(snapshots / "2.0.0" / name, std::string("old ") + name);
    }
    for (const auto& name : c.live) write_file(data / name, "new " + name);
    snapshot_database("2.0.0");
    EXPECT_EQ(names_in(snapshots / "2.0.0"), c.expected) << c.what;
    // The names alone could still be the old files, so the contents must show that each was
    // replaced.
    for (const auto& name : c.expected) EXPECT_EQ(read_file(snapshots / "2.0.0" / name), "new " + name) << c.what;
  }
}

// A reused folder takes this snapshot's time, so that the prune right after it never removes it.
TEST_F(DbSnapshots, ReusedFolderIsTheNewestSnapshot) {
  write_file(data / "quorix.db", "new db");
  make_snapshot_folder("2.0.0", 50);  // taken long ago, and its files are replaced in place
  make_snapshot_folder("1.8.0", 100);
  make_snapshot_folder("1.9.0", 200);
  snapshot_database("2.0.0");
  // Before the snapshot 2.0.0 has time 50, the oldest of the three. With its new time it ranks
  // first, 1.9.0 with 200 second, and 1.8.0 with 100 goes. Had it kept 50, the snapshot just made
  // would be the one removed.
  prune_db_snapshots(snapshots / "2.0.0");
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{"1.9.0", "2.0.0"}));
  EXPECT_EQ(read_file(snapshots / "2.0.0" / "quorix.db"), "new db");
}

TEST_F(DbSnapshots, LinkedDatabaseFileIsCopiedAsAFile) {
  write_file(temp / "elsewhere.db", "linked");
  fs::create_directories(data);
  fs::create_symlink(temp / "elsewhere.db", data / "quorix.db");
  // A link whose target does not exist is treated as an absent file, so the snapshot still holds
  // the database alone.
  fs::create_symlink(temp / "dangling", data / "quorix.db-wal");
  snapshot_database("3.0.0");
  EXPECT_FALSE(fs::is_symlink(snapshots / "3.0.0" / "quorix.db"));
  EXPECT_EQ(read_file(snapshots / "3.0.0" / "quorix.db"), "linked");
  EXPECT_EQ(names_in(snapshots / "3.0.0"), std::set<std::string>{"quorix.db"});
}

TEST_F(DbSnapshots, EmptySnapshotCountsAmongTheTwoKept) {
  make_snapshot_folder("0.1.0", 100);
  make_snapshot_folder("0.2.0", 200);
  snapshot_database("0.3.0");  // no database files: an empty folder, made now
  prune_db_snapshots(snapshots / "0.3.0");
  // The empty folder takes one of the two places, so 0.1.0 goes although only one remaining
  // snapshot has a database in it.
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{"0.2.0", "0.3.0"}));
}

TEST_F(DbSnapshots, NothingOutsideTheSnapshotsFolder) {
  write_file(data / "quorix.db", "db");
  make_snapshot_folder("a", 100);
  make_snapshot_folder("b", 200);
  make_snapshot_folder("c", 300);
  // None of these is a plain folder name. Joined to the snapshots path, "../../x" would land in
  // Havenor/x and the empty one in the snapshots folder itself, which the checks below look for.
  for (const char* version : {"..", "../../x", "", "a/b"}) snapshot_database(version);
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(fs::exists(temp / "Library/Application Support/Havenor/x"));
  EXPECT_FALSE(fs::exists(snapshots / "quorix.db"));
}

TEST(DbSnapshotsNoHome, NothingCreated) {
  TempDir temp;
  ScopedEnv home("HOME", std::nullopt);
  const auto cwd = fs::current_path();
  // Without HOME a path could turn out relative and be created in the working folder. Working in
  // an empty one makes that visible.
  fs::current_path(temp.path());
  snapshot_database("1.0.0");
  EXPECT_TRUE(fs::is_empty(temp.path()));
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(cwd);
}

// One thing to place in the snapshots folder. The time belongs to the entry itself, not to what a
// link points to, and seconds may be negative for times before the epoch.
struct Entry {
  std::string name;
  enum { folder, file, link_to_folder, dangling_link } kind = folder;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

// A folder's entries before the prune and the names that must remain after it.
struct PruneCase {
  const char* what;
  std::vector<Entry> entries;
  std::set<std::string> kept;
};

// The two newest folders stay, compared by seconds and then nanoseconds. With times 1, 5, 2, 4 and
// 3 for a to e, b and d stay. Plain files and dangling links keep their place whatever their time
// and use up neither of the two.
TEST_F(DbSnapshots, PruneTable) {
  const PruneCase cases[] = {
      {"three: oldest removed", {{"a", Entry::folder, 300}, {"b", Entry::folder, 100}, {"c", Entry::folder, 200}},
       {"a", "c"}},
      {"two: nothing removed", {{"a", Entry::folder, 100}, {"b", Entry::folder, 200}}, {"a", "b"}},
      {"one", {{"a", Entry::folder, 100}}, {"a"}},
      {"nanoseconds decide within a second",
       {{"a", Entry::folder, 50, 7}, {"b", Entry::folder, 50, 5}, {"c", Entry::folder, 50, 6}}, {"a", "c"}},
      {"seconds before nanoseconds", {{"a", Entry::folder, 51, 0}, {"b", Entry::folder, 50, 999'999'999},
                                      {"c", Entry::folder, 52, 0}}, {"a", "c"}},
      {"times before the epoch", {{"a", Entry::folder, -100}, {"b", Entry::folder, 0}, {"c", Entry::folder, 100}},
       {"b", "c"}},
      {"five: three removed", {{"a", Entry::folder, 1}, {"b", Entry::folder, 5}, {"c", Entry::folder, 2},
                               {"d", Entry::folder, 4}, {"e", Entry::folder, 3}}, {"b", "d"}},
      {"plain files neither removed nor counted",
       {{"old-file", Entry::file, 1}, {"a", Entry::folder, 100}, {"b", Entry::folder, 200},
        {"new-file", Entry::file, 900}, {"c", Entry::folder, 50}},
       {"old-file", "new-file", "a", "b"}},
      {"dangling link is no folder", {{"gone", Entry::dangling_link, 1}, {"a", Entry::folder, 100},
                                      {"b", Entry::folder, 200}}, {"gone", "a", "b"}},
      {"link to a folder counts with its own time: pruned",
       {{"link", Entry::link_to_folder, 10}, {"a", Entry::folder, 100}, {"b", Entry::folder, 200}}, {"a", "b"}},
      {"link to a folder counts with its own time: kept",
       {{"link", Entry::link_to_folder, 900}, {"a", Entry::folder, 100}, {"b", Entry::folder, 200}},
       {"link", "b"}},
  };
  for (const auto& c : cases) {
    // Entries of the previous case would take part in the ranking, so both trees are removed
    // first.
    fs::remove_all(temp / "Library");
    fs::remove_all(temp / "target");
    fs::create_directories(snapshots);
    write_file(temp / "target" / "inside", "stays");
    set_mtime(temp / "target", 500);  // newer than the link's own time in the pruned case
    for (const auto& e : c.entries) {
      const fs::path path = snapshots / e.name;
      switch (e.kind) {
        case Entry::folder:
          fs::create_directories(path);
          write_file(path / "quorix.db", e.name);
          break;
        case Entry::file:
          write_file(path, e.name);
          break;
        case Entry::link_to_folder:
          // With its own time of 10 the link ranks behind a and b and is pruned. Judged by its
          // target's 500 it would rank first and push out a instead.
          fs::create_symlink(temp / "target", path);
          break;
        case Entry::dangling_link:
          fs::create_symlink(temp / "nowhere", path);
          break;
      }
      // Comes after the switch, since writing quorix.db into a folder would overwrite a time set
      // earlier.
      set_mtime(path, e.seconds, e.nanoseconds);
    }
    // The path given here tells which folder to prune, through its parent, and does not protect
    // its own entry: in the case of five, a has time 1 and is removed.
    prune_db_snapshots(snapshots / "a");
    EXPECT_EQ(names_in(snapshots), c.kept) << c.what;
    // Removing a link must take the link alone and not the contents of the folder it points to.
    EXPECT_EQ(read_file(temp / "target" / "inside"), "stays") << c.what;
  }
}

// Entries with equal times keep their listing order, so which one goes depends on the order the folder lists them.
TEST_F(DbSnapshots, EqualTimesKeepListingOrder) {
  for (const char* name : {"p", "q", "r", "s"}) make_snapshot_folder(name, 1000, 42);
  // The order depends on the file system, so it is read first and the expectation is built from
  // it.
  std::vector<std::string> listed;
  auto listing = FolderListing::open(snapshots);
  ASSERT_TRUE(listing);
  while (auto entry = snapshot_dirs_with_mtime(*listing)) {
    EXPECT_EQ(entry->modified, (EntryTime{1000, 42}));
    listed.push_back(entry->path.filename().native());
  }
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_FALSE(snapshot_dirs_with_mtime(*listing));  // stays at the end
  prune_db_snapshots(snapshots / "p");
  // All four times are equal, so the first two listed stay and the other two go. Sorting in a way
  // that reorders equal entries would break this.
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{listed[0], listed[1]}));
}

TEST_F(DbSnapshots, UnreadableTimeIsNeitherRemovedNorCounted) {
  make_snapshot_folder("unreadable", 1);
  make_snapshot_folder("a", 100);
  make_snapshot_folder("b", 200);
  SnapshotStatus status = system_snapshot_status();
  const auto real_time = status.own_time;
  // Keeps the real lookup for all other folders and reports no time for this one name. The
  // original function is captured by value, since the member it came from is being replaced.
  status.own_time = [real_time](const fs::path& path) -> std::optional<EntryTime> {
    if (path.filename() == "unreadable") return std::nullopt;
    return real_time(path);
  };
  prune_db_snapshots(snapshots / "a", status);
  // With a time of 1 it would be the oldest of three and be removed. Without one it is left out,
  // and a and b fill the two places.
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{"unreadable", "a", "b"}));

  make_snapshot_folder("c", 300);
  prune_db_snapshots(snapshots / "c", status);
  // Now three folders have readable times, so a with 100 goes, while b with 200 and c with 300
  // stay.
  EXPECT_EQ(names_in(snapshots), (std::set<std::string>{"unreadable", "b", "c"}));
}

TEST_F(DbSnapshots, PruneWithoutAFolderDoesNothing) {
  prune_db_snapshots(snapshots / "1.0.0");  // db-snapshots does not exist
  // "/" is its own parent path and an empty path has an empty parent, so neither names a snapshot
  // in a folder. The calls must return without creating the snapshots folder.
  prune_db_snapshots("/");
  prune_db_snapshots("");
  EXPECT_FALSE(fs::exists(snapshots));
}

}  // namespace
}  // namespace havenor
