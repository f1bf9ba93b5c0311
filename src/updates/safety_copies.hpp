#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace havenor {

// A folder's modification time as the file system keeps it for the entry itself.
struct EntryTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999,999,999
  bool operator==(const EntryTime&) const = default;
};

// One folder inside db_snapshots_dir with its own modification time.
struct SnapshotEntry {
  EntryTime modified;
  std::filesystem::path path;
};

// The status reads that the snapshot iteration makes; tests replace them to reach failures that a real file system
// cannot be made to give on demand.
struct SnapshotStatus {
  std::function<bool(const std::filesystem::path&)> is_folder;  // follows symbolic links
  std::function<std::optional<EntryTime>(const std::filesystem::path&)> own_time;  // does not follow them
};
const SnapshotStatus& system_snapshot_status();

// A folder's listing, read one name at a time ("." and ".." left out); once at the end it stays at the end.
class FolderListing {
 public:
  static std::optional<FolderListing> open(const std::filesystem::path& folder);
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&&) = delete;
  FolderListing(const FolderListing&) = delete;
  ~FolderListing();

  const std::filesystem::path& folder() const { return folder_; }
  // The next name; absent at the end of the listing (a failed read ends it too).
  std::optional<std::string> next();

 private:
  FolderListing(std::filesystem::path folder, DIR* dir) : folder_(std::move(folder)), dir_(dir) {}
  std::filesystem::path folder_;
  DIR* dir_ = nullptr;
};

// The next item of the listing that is a folder (links followed) with a readable time of its own; absent at the end.
std::optional<SnapshotEntry> snapshot_dirs_with_mtime(FolderListing& listing,
                                                      const SnapshotStatus& status = system_snapshot_status());

// Copies "quorix.db", "quorix.db-wal" and "quorix.db-shm", those present, from backend_data_dir into the snapshot
// folder named after `version`. Failures are ignored.
void snapshot_database(std::string_view version);

// Keeps the two newest snapshot folders beside `snapshot` and removes the others. Failures are ignored.
void prune_db_snapshots(const std::filesystem::path& snapshot,
                        const SnapshotStatus& status = system_snapshot_status());

// Copies the running bundle to previous_bundle with `ditto`; does nothing outside a ".app" bundle. On failure
// writes the bundle-cache failure line to standard error and leaves no previous_bundle_dir.
void cache_running_bundle();
// The same for a given running bundle; absent means "not running from a bundle".
void cache_running_bundle(const std::optional<std::filesystem::path>& running_bundle);

// The line written to standard error when the bundle copy fails.
inline constexpr std::string_view bundle_cache_failed_line =
    "[havenor][updates] bundle cache failed \xE2\x80\x94 auto-revert unavailable this cycle\n";

}  // namespace havenor
