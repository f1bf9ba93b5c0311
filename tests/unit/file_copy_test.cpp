/*
 * Runs the platform layer's copy, tree-removal and flush functions on real files and checks the
 * disk afterwards. The functions report just success or failure, so a test builds its input with
 * the shared helpers, makes the call and then reads back content, mode bits or existence. Copy
 * tests also cover links, pipes and procfs. Removal tests check what has to survive as well as
 * what has to go.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "files_test_support.hpp"
#include "platform/file_copy.hpp"

namespace havenor {
namespace {

using files_test::mode_of;
using files_test::read_file;
using files_test::TempDir;
using files_test::write_file;
namespace fs = std::filesystem;

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The low byte of
// each 64-bit draw is kept, and zero bytes may occur.
std::string random_bytes(std::size_t size) {
  std::mt19937_64 gen(42);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(FileCopy, ContentAndPermissionBits) {
  TempDir temp;
  struct Case {
    const char* name;
    std::size_t size;
    mode_t mode;
  };
  // The large size is 5242880 + 123 = 5243003 bytes, so the copy ends on a partial block. Mode
  // 01604 has a bit above 0777; mode_of masks with 07777, so that bit is compared too.
  const Case cases[] = {{"empty", 0, 0600}, {"small", 100, 0640}, {"large", (5u << 20) + 123, 0755},
                        {"read-only", 4096, 0444}, {"sticky", 10, 01604}};
  for (const auto& c : cases) {
    const fs::path from = temp / (std::string(c.name) + ".src");
    const fs::path to = temp / (std::string(c.name) + ".dst");
    const std::string content = random_bytes(c.size);
    write_file(from, content, c.mode);
    ASSERT_TRUE(platform::copy_file(from, to)) << c.name;
    EXPECT_EQ(read_file(to), content) << c.name;
    EXPECT_EQ(mode_of(to), c.mode) << c.name;
  }
}

TEST(FileCopy, ReplacesAnExistingFileAndItsBits) {
  TempDir temp;
  write_file(temp / "from", "new", 0640);
  // The old content is longer on purpose: overwriting without truncating would leave "newuch
  // longer old content". The modes differ so that a kept 0777 would show.
  write_file(temp / "to", "a much longer old content", 0777);
  ASSERT_TRUE(platform::copy_file(temp / "from", temp / "to"));
  EXPECT_EQ(read_file(temp / "to"), "new");
  EXPECT_EQ(mode_of(temp / "to"), 0640u);
}

TEST(FileCopy, FollowsALinkToTheSource) {
  TempDir temp;
  write_file(temp / "real", "data", 0600);
  // The link text is relative and resolves against the folder that holds the link, which gives
  // temp/real.
  fs::create_symlink("real", temp / "link");
  ASSERT_TRUE(platform::copy_file(temp / "link", temp / "copy"));
  EXPECT_EQ(read_file(temp / "copy"), "data");
  // Reading through a copied link would return "data" as well, so the kind of entry is checked
  // separately.
  EXPECT_FALSE(fs::is_symlink(temp / "copy"));
}

// A source on another kind of file system takes the read-and-write path.
TEST(FileCopy, FallsBackWhereTheKernelCannotCopyInPlace) {
  TempDir temp;
  // Procfs reports a size of zero for this file although reading it yields text, so a copy that
  // trusted the size would be empty. The values change between reads, hence the check on the first
  // field name alone.
  ASSERT_TRUE(platform::copy_file("/proc/self/status", temp / "status"));
  EXPECT_TRUE(read_file(temp / "status").starts_with("Name:"));
}

TEST(FileCopy, Failures) {
  TempDir temp;
  fs::create_directories(temp / "folder");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  write_file(temp / "file", "x");
  EXPECT_FALSE(platform::copy_file(temp / "missing", temp / "a"));
  EXPECT_FALSE(platform::copy_file(temp / "folder", temp / "b"));
  EXPECT_FALSE(platform::copy_file(temp / "pipe", temp / "c"));  // returns at once instead of waiting for a writer
  EXPECT_FALSE(platform::copy_file(temp / "file", temp / "no-such-folder" / "d"));
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST(FileCopy, RemoveTree) {
  TempDir temp;
  write_file(temp / "target" / "keep", "k");
  write_file(temp / "tree" / "a" / "b" / "c", "c", 0400);
  // This link sits inside the tree but points outside it. A removal that followed it would delete
  // target/keep, which is read back below.
  fs::create_symlink(temp / "target", temp / "tree" / "a" / "to-target");
  fs::create_symlink(temp / "target", temp / "link");
  EXPECT_TRUE(platform::remove_tree(temp / "tree"));
  EXPECT_FALSE(fs::exists(temp / "tree"));
  EXPECT_TRUE(platform::remove_tree(temp / "link"));  // the link alone goes
  // symlink_status looks at the link itself, so a link left dangling would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
  EXPECT_EQ(read_file(temp / "target" / "keep"), "k");
  // Nothing to remove counts as success, so callers need not check for existence first.
  EXPECT_TRUE(platform::remove_tree(temp / "missing"));
  EXPECT_TRUE(platform::remove_tree(temp / "link/"));  // a trailing slash still removes the link, not its target
  EXPECT_EQ(read_file(temp / "target" / "keep"), "k");
}

// Packages and copies of them often hold read-only folders; the program's own trees must still go.
TEST(FileCopy, RemoveTreeWithReadOnlyFolders) {
  TempDir temp;
  const fs::path tree = temp / "Havenor.app.installing";
  write_file(tree / "Havenor.app/Contents/Resources/web/index.html", "x");
  write_file(tree / "Havenor.app/Contents/Info.plist", "<plist/>", 0444);
  fs::create_directories(tree / "Havenor.app/Contents/empty");
  struct Mode {
    const char* folder;
    mode_t mode;
  };
  // Innermost first, so that the outer folders can still be reached while the modes are set.
  const Mode modes[] = {{"Havenor.app/Contents/Resources/web", 0555}, {"Havenor.app/Contents/Resources", 0500},
                        {"Havenor.app/Contents/empty", 0000}, {"Havenor.app/Contents", 0555}, {"Havenor.app", 0555}};
  // Removing an entry needs write and search permission on its folder, and a folder with mode 0000
  // cannot even be listed. The removal therefore has to change modes on its way down.
  for (const auto& m : modes) ASSERT_EQ(::chmod((tree / m.folder).c_str(), m.mode), 0) << m.folder;
  EXPECT_TRUE(platform::remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

// A tree that is not ours is left as the system protects it, and the failure is told.
TEST(FileCopy, RemoveTreeReportsWhatCannotGo) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may remove anything; run as an ordinary user";
  // Procfs does not let a process entry be deleted, so the call must return false.
  const fs::path system_folder = "/proc/1";
  EXPECT_FALSE(platform::remove_tree(system_folder));
}

TEST(FileCopy, Flushes) {
  TempDir temp;
  write_file(temp / "tree/file", "x");
  EXPECT_TRUE(platform::flush_file_system(temp / "tree"));
  // flush_folder wants a folder and refuses a regular file. Whether the data is durable cannot be
  // observed here, so the results are all that is checked.
  EXPECT_TRUE(platform::flush_folder(temp / "tree"));
  EXPECT_FALSE(platform::flush_folder(temp / "tree/file"));
  EXPECT_FALSE(platform::flush_file_system(temp / "missing"));
}

}  // namespace
}  // namespace havenor
