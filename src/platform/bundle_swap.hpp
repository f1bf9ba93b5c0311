#pragma once

#include <filesystem>
#include <system_error>

namespace havenor::platform {

// Where the fallback swap parks the old bundle: "<installed>.old".
std::filesystem::path bundle_aside_path(const std::filesystem::path& installed);

// Puts the tree at `staged` in place of the tree at `installed` (same folder, same file system), so that a complete
// bundle stands at `installed` at every moment: one renameat2(RENAME_EXCHANGE), then the old tree (now at `staged`)
// is removed. Where the file system refuses the exchange (EINVAL, ENOTSUP): rename the old one aside, the new one
// in, and the old one back if that fails. A leftover at the aside path from an interrupted attempt is removed first.
// When nothing is installed yet, `staged` is simply renamed. An error means `installed` still holds the old tree;
// a failure to remove the old tree after a good swap is not an error. Blocks the caller; any thread.
std::error_code swap_bundle_into_place(const std::filesystem::path& staged, const std::filesystem::path& installed);

// The system calls the swap makes, replaceable in tests that need a file system refusing the exchange or a
// failing rename. Each returns 0 or an errno value.
struct BundleSwapCalls {
  int (*exchange)(const char* a, const char* b);
  int (*rename)(const char* from, const char* to);
};
std::error_code swap_bundle_into_place(const std::filesystem::path& staged, const std::filesystem::path& installed,
                                       const BundleSwapCalls& calls);

}  // namespace havenor::platform
