#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace havenor::platform::updater {

// The folder beside the bundle that an install unpacks into: "<bundle>.installing".
std::filesystem::path install_staging_path(const std::filesystem::path& bundle);

// Unpacks a gzip-compressed tar that holds exactly one X.app folder into install_staging_path(bundle) (entries with
// "..", absolute paths, or links leading outside are refused), then swaps that folder into place at `bundle`
// (swap_bundle_into_place); `before_swap`, when set, runs right before the swap. The staging folder is removed in every case. Errors: "Failed to unpack the update
// package: ...", "The update package must hold exactly one application bundle", "Failed to move the new app into
// place". Blocks the caller; worker threads only.
std::expected<void, std::string> install_bundle_package(std::span<const std::uint8_t> package,
                                                        const std::filesystem::path& bundle,
                                                        const std::function<void()>& before_swap = {});

}  // namespace havenor::platform::updater
