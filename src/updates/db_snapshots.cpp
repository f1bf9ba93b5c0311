/*
 * Copies the backend's database files into a folder named after the target version, then thins out
 * the older folders beside it. Pruning lists the parent folder, keeps the entries that are folders
 * with a readable time, sorts them newest first and removes those past the limit. The two steps
 * are tied by the folder's modification time, which taking a snapshot renews, so a snapshot should
 * be taken before pruning. Failures are swallowed throughout: a caller learns nothing of a copy or
 * removal that did not succeed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_copy.hpp"
#include "updates/locations.hpp"
#include "updates/safety_copies.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

// Counts the snapshot just taken: with three folders present, the oldest one goes.
constexpr std::size_t snapshots_kept = 2;

// A link that points to a folder counts as a folder here, while its age is read from the link
// itself by the function below.
bool is_folder_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<EntryTime> own_modification_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // A nanosecond part outside one second would upset the ordering, so such an entry is treated as
  // having no time and is left out of pruning.
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
  return EntryTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Puts later times first. Equal times are newer in neither direction, as a sort requires, and the
// stable sort then leaves them in listing order.
bool newer(const SnapshotEntry& a, const SnapshotEntry& b) {
  if (a.modified.seconds != b.modified.seconds) return a.modified.seconds > b.modified.seconds;
  return a.modified.nanoseconds > b.modified.nanoseconds;
}

// The lexical parent of the snapshot path; absent for the root or an empty path.
std::optional<fs::path> snapshot_parent(const fs::path& snapshot) {
  std::string_view text = snapshot.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const fs::path trimmed{std::string(text)};
  // The root and the empty path have no relative part. Trailing slashes had to go first, because
  // parent_path of "a/b/" is "a/b" and pruning would then look inside the snapshot instead of
  // beside it.
  if (!trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

}  // namespace

const SnapshotStatus& system_snapshot_status() {
  static const SnapshotStatus status{is_folder_following_links, own_modification_time};
  return status;
}

std::optional<FolderListing> FolderListing::open(const fs::path& folder) {
  DIR* dir = nullptr;
  do {
    dir = ::opendir(folder.c_str());
  } while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) return std::nullopt;
  return FolderListing(folder, dir);
}

// The source is left with a null handle, so the folder is closed once, by the new owner.
FolderListing::FolderListing(FolderListing&& other) noexcept
    : folder_(std::move(other.folder_)), dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing::~FolderListing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

std::optional<std::string> FolderListing::next() {
  while (dir_ != nullptr) {
    errno = 0;
    const dirent* item = ::readdir(dir_);
    // A null item ends the listing, whether the folder is exhausted or reading failed. Clearing
    // the handle makes later calls return nothing and keeps the destructor from closing it again.
    if (item == nullptr) {
      ::closedir(dir_);
      dir_ = nullptr;
      break;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<SnapshotEntry> snapshot_dirs_with_mtime(FolderListing& listing, const SnapshotStatus& status) {
  while (auto name = listing.next()) {
    fs::path path = join_path(listing.folder(), *name);
    // Plain files and entries without a usable time are passed over, so they neither take up a
    // kept place nor get removed.
    if (!status.is_folder(path)) continue;
    auto modified = status.own_time(path);
    if (!modified) continue;
    return SnapshotEntry{*modified, std::move(path)};
  }
  return std::nullopt;
}

void snapshot_database(std::string_view version) {
  auto snapshot = db_snapshot(version);
  auto data = backend_data_dir();
  if (!snapshot || !data) return;
  std::error_code ignored;
  // An existing folder is fine: taking a snapshot for the same version again reuses it and copies
  // over its files.
  fs::create_directories(*snapshot, ignored);
  for (std::string_view name : {"quorix.db", "quorix.db-wal", "quorix.db-shm"}) {
    const fs::path source = join_path(*data, name);
    const fs::path copy = join_path(*snapshot, name);
    const bool is_companion = name != "quorix.db";
    struct stat st {};
    const bool copied = ::stat(source.c_str(), &st) == 0 && platform::copy_file(source, copy);
    // A companion file of an earlier snapshot in a reused folder would be read together with this one's database.
    if (!copied && is_companion) (void)platform::remove_tree(copy);
  }
  // A reused folder keeps its first time otherwise, and pruning goes by the folder's time.
  ::utimensat(AT_FDCWD, snapshot->c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

void prune_db_snapshots(const fs::path& snapshot, const SnapshotStatus& status) {
  auto folder = snapshot_parent(snapshot);
  if (!folder) return;
  auto listing = FolderListing::open(*folder);
  if (!listing) return;
  std::vector<SnapshotEntry> entries;
  while (auto entry = snapshot_dirs_with_mtime(*listing, status)) entries.push_back(std::move(*entry));
  // Sorting comes before the removal loop because that loop goes by position: index 2 and beyond
  // are the older ones.
  std::stable_sort(entries.begin(), entries.end(), newer);
  // A folder that cannot be removed stays; the next one follows.
  for (std::size_t i = snapshots_kept; i < entries.size(); ++i) (void)platform::remove_tree(entries[i].path);
}

}  // namespace havenor
