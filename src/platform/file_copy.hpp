#pragma once

#include <filesystem>
#include <system_error>

namespace havenor::platform {

// Copies the regular file `from` (links followed) to `to`, replacing a file already there, and gives `to` the
// permission bits of `from`. Uses the kernel's in-place copy where the file systems allow it.
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and everything below it; a symbolic link is removed itself, never what it points to.
// A path that does not exist is no error.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace havenor::platform
