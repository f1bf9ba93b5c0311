#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace havenor::platform {

// The user's home folder: HOME when set and not empty, else the account record's; absent when neither.
std::optional<std::filesystem::path> home_dir();

// The path of the executable this process runs, as the kernel reports it (symbolic links inside a bundle are not
// resolved). Read once, at the first call, which the application build makes: a bundle replaced later at the same
// path does not change it.
const std::expected<std::filesystem::path, std::error_code>& running_executable();

}  // namespace havenor::platform
