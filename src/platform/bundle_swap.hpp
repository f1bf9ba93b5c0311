#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

namespace havenor::platform {

// The system calls the swap makes, replaceable in tests that need a file system refusing the exchange, a failing
// rename or a flush to watch. Each returns 0 or an errno value.
struct BundleSwapCalls {
  int (*exchange)(const char* a, const char* b);  // renameat2(RENAME_EXCHANGE)
  int (*rename)(const char* from, const char* to);
  int (*flush_tree)(const char* path);    // puts all that was written below `path` on disk
  int (*flush_folder)(const char* path);  // puts the folder's own entries on disk
};
const BundleSwapCalls& system_swap_calls();

// Puts the tree at `staged` in place of the tree at `installed` (same file system), so that a complete bundle stands
// at `installed` at every moment: the new tree is flushed to disk, one renameat2(RENAME_EXCHANGE) swaps the two, the
// folders that hold them are flushed, and only then is the old tree (now at `staged`) removed. Where the file system
// refuses the exchange (EINVAL, ENOTSUP): rename the old one aside (bundle_aside_path), the new one in, and the old
// one back if that fails. A leftover at the aside path from an interrupted attempt is removed first. When nothing is
// installed yet, `staged` is simply renamed. `on_swapped`, when set, runs once the new tree stands at `installed`,
// before the old one is removed. Each tree keeps its own mode, also a read-only top folder that must move into
// another folder (its owner lends it write for the move). An error means `installed` still holds the old tree; an old tree that cannot be
// flushed away or removed after a good swap stays where it is and is no error. Blocks the caller; any thread.
[[nodiscard]] std::expected<void, std::error_code> swap_bundle_into_place(
    const std::filesystem::path& staged, const std::filesystem::path& installed,
    const std::function<void()>& on_swapped = {}, const BundleSwapCalls& calls = system_swap_calls());

}  // namespace havenor::platform
