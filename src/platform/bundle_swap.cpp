#include "platform/bundle_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/bundle_side_paths.hpp"
#include "platform/file_copy.hpp"

namespace havenor::platform {

namespace {

int system_exchange(const char* a, const char* b) {
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int system_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

int errno_of(const std::expected<void, std::error_code>& result) { return result ? 0 : result.error().value(); }

int system_flush_tree(const char* path) { return errno_of(flush_file_system(path)); }

int system_flush_folder(const char* path) { return errno_of(flush_folder(path)); }

std::unexpected<std::error_code> failure(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The folder that holds `path`, for flushing its entries.
std::filesystem::path holder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Makes the renames between the two holding folders durable; false when either flush failed.
bool flush_holders(const std::filesystem::path& staged, const std::filesystem::path& installed,
                   const BundleSwapCalls& calls) {
  const auto a = holder_of(installed);
  const auto b = holder_of(staged);
  bool ok = calls.flush_folder(a.c_str()) == 0;
  if (b != a && calls.flush_folder(b.c_str()) != 0) ok = false;
  return ok;
}

// Moving a folder into another folder rewrites its "..", which needs write permission on the folder itself, and a
// packaged tree's top folder is often read-only (0555). Its owner may lend it u+w for the move and give it its mode
// back where it ends up. A crash in between leaves a whole bundle whose top folder is owner-writable, no worse.
class LentWrite {
 public:
  LentWrite() = default;
  explicit LentWrite(const std::filesystem::path& folder) {
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return;
    if (chmod(folder.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) mode_ = st.st_mode & 07777;
  }
  void give_back(const std::filesystem::path& where) const {
    if (mode_) (void)chmod(where.c_str(), *mode_);  // at worst the owner keeps write on the top folder
  }

 private:
  std::optional<mode_t> mode_;
};

// The new tree stands; the old one at `old_tree` goes once the swap is known to be on disk.
void finish(const std::filesystem::path& old_tree, const std::filesystem::path& staged,
            const std::filesystem::path& installed, const std::function<void()>& on_swapped,
            const BundleSwapCalls& calls) {
  if (on_swapped) on_swapped();
  // Should the swap not be on disk, a power cut could bring the old entries back; the old tree must then be there.
  if (!flush_holders(staged, installed, calls)) return;
  // A leftover old tree is cleared by the next attempt.
  (void)remove_tree(old_tree);
}

}  // namespace

const BundleSwapCalls& system_swap_calls() {
  static const BundleSwapCalls calls{system_exchange, system_rename, system_flush_tree, system_flush_folder};
  return calls;
}

namespace {

std::expected<void, std::error_code> swap_trees(const std::filesystem::path& staged,
                                               const std::filesystem::path& installed,
                                               const std::function<void()>& on_swapped, const BundleSwapCalls& calls) {
  const auto aside = bundle_aside_path(installed);
  (void)remove_tree(aside);  // left by an attempt that was interrupted; a failure shows below if it matters
  if (!exists_no_follow(staged)) return failure(ENOENT);
  // The new tree must be on disk before a name that survives a power cut points at it.
  if (int err = calls.flush_tree(staged.c_str()); err != 0) return failure(err);

  int err = calls.exchange(staged.c_str(), installed.c_str());
  if (err == 0) {
    finish(staged, staged, installed, on_swapped, calls);  // the old tree now stands at `staged`
    return {};
  }
  if (err == ENOENT && !exists_no_follow(installed)) {
    err = calls.rename(staged.c_str(), installed.c_str());
    if (err != 0) return failure(err);
    if (on_swapped) on_swapped();
    (void)flush_holders(staged, installed, calls);
    return {};
  }
  if (err != EINVAL && err != ENOTSUP && err != ENOSYS) return failure(err);

  // No atomic exchange here: move the old tree aside, the new one in, and put the old one back on failure.
  if (exists_no_follow(aside)) return failure(EEXIST);
  if (int e = calls.rename(installed.c_str(), aside.c_str()); e != 0) return failure(e);
  if (int e = calls.rename(staged.c_str(), installed.c_str()); e != 0) {
    calls.rename(aside.c_str(), installed.c_str());
    return failure(e);
  }
  finish(aside, staged, installed, on_swapped, calls);
  return {};
}

}  // namespace

std::expected<void, std::error_code> swap_bundle_into_place(const std::filesystem::path& staged,
                                                            const std::filesystem::path& installed,
                                                            const std::function<void()>& on_swapped,
                                                            const BundleSwapCalls& calls) {
  // Sibling names (the revert's) move no folder into another folder, and need no write on either tree.
  LentWrite new_tree, old_tree;
  if (holder_of(staged) != holder_of(installed)) {
    new_tree = LentWrite(staged);
    old_tree = LentWrite(installed);
  }
  auto swapped = [&] {
    new_tree.give_back(installed);  // the old tree goes, or stays as a leftover for the next attempt to clear
    if (on_swapped) on_swapped();
  };
  auto result = swap_trees(staged, installed, swapped, calls);
  if (!result) {
    new_tree.give_back(staged);
    old_tree.give_back(installed);
  }
  return result;
}

}  // namespace havenor::platform
