#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace havenor::platform {

// Copies the regular file `from` (links followed) to `to`, replacing a file already there, and gives `to` the
// permission bits of `from`. Uses the kernel's in-place copy where the file systems allow it.
[[nodiscard]] std::expected<void, std::error_code> copy_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

// Removes `path` and everything below it; a symbolic link is removed itself, never what it points to. A folder of
// ours that is read-only (as packages and copies of them often leave folders) is made writable for its owner first,
// as the owner may. A path that does not exist is no error; on an error part of the tree may be gone.
[[nodiscard]] std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

// Puts everything written to the file system that holds `path` on disk; blocks until it is there.
[[nodiscard]] std::expected<void, std::error_code> flush_file_system(const std::filesystem::path& path);

// Puts the folder's own entries (names added, removed or renamed in it) on disk.
[[nodiscard]] std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder);

}  // namespace havenor::platform
