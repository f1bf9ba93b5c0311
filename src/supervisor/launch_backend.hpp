#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace havenor {

// One supervised child: its name (for console lines) and its process handle.
using ChildEntry = std::pair<std::string, platform::ChildProcess>;
// The launched-children list: empty, or the single "quorix-api" entry.
using LaunchedChildren = std::vector<ChildEntry>;

// The variable's value as a path, when it is set, not empty, and names something whose metadata can be read
// (following symbolic links). The path is returned unchanged; a relative one stays relative.
std::optional<std::filesystem::path> env_path_if_exists(const char* variable);

// The six origins the backend accepts, joined by commas.
std::string allowed_origins();

// The backend executable: HAVENOR_API_BIN when it exists, else quorix-api/quorix-api in the resource folder.
std::optional<std::filesystem::path> resolve_backend_executable(
    const std::optional<std::filesystem::path>& resource_dir);

// The variables set on top of the inherited environment, in the order they are applied.
std::vector<std::pair<std::string, std::string>> backend_environment(
    std::string_view api_port, const std::optional<std::filesystem::path>& resource_dir);

// Starts the backend (no wait) and reports it on the console; the list holds its entry when it started.
// resource_dir is Contents/Resources of the running bundle, absent when it cannot be resolved.
LaunchedChildren launch_backend(const std::optional<std::filesystem::path>& resource_dir, std::string_view api_port);

}  // namespace havenor
