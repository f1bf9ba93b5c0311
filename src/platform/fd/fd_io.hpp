#pragma once

// Whole writes and whole copies on file descriptors: shared by the program and the copy tool, so that both retry
// and fall back alike.

#include <expected>
#include <string_view>
#include <system_error>

namespace havenor::platform {

// Writes all of `bytes`, resuming after partial writes and interrupted calls. A write that makes no progress
// counts as an I/O error rather than being retried for ever.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Copies from the current offset of `in` to its end onto `out`: with the kernel's in-place copy where both files
// allow it, with plain reads and writes where the kernel declines it for these two files.
[[nodiscard]] std::expected<void, std::error_code> copy_fd_contents(int in, int out);

}  // namespace havenor::platform
