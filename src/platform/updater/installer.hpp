#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace havenor::platform::updater {

// An update package unpacked and checked beside the bundle it is to replace (install_staging_path), not yet in
// place. Dropping it removes what is left of the attempt; move it into swap_staged_bundle to put it in place.
class StagedBundle {
 public:
  StagedBundle(StagedBundle&& other) noexcept;
  StagedBundle& operator=(StagedBundle&&) = delete;
  StagedBundle(const StagedBundle&) = delete;
  ~StagedBundle();

  // The unpacked X.app folder.
  const std::filesystem::path& path() const { return staged_; }

 private:
  StagedBundle() = default;
  friend std::expected<StagedBundle, std::string> stage_bundle_package(std::span<const std::uint8_t>,
                                                                      const std::filesystem::path&);
  friend std::expected<void, std::string> swap_staged_bundle(StagedBundle, const std::function<void()>&);
  std::filesystem::path staging_;  // the folder beside the bundle; empty once moved from
  std::filesystem::path staged_;
  std::filesystem::path target_;
};

// Everything of an install that can fail without changing the running bundle: clears a leftover staging folder,
// unpacks a gzip-compressed tar into install_staging_path(bundle) (entries with "..", absolute paths, or links
// leading outside are refused) and checks that it holds exactly one X.app folder. Errors: "Failed to unpack the
// update package: ...", "The update package must hold exactly one application bundle"; nothing is left beside the
// bundle then. Blocks the caller; worker threads only.
[[nodiscard]] std::expected<StagedBundle, std::string> stage_bundle_package(std::span<const std::uint8_t> package,
                                                                          const std::filesystem::path& bundle);

// Runs `before_swap` (when set), then swaps the staged bundle into place (swap_bundle_into_place) and removes the
// staging folder (unless the swap kept the old tree in it). Error: "Failed to move the new app into place", with the
// running bundle unchanged.
[[nodiscard]] std::expected<void, std::string> swap_staged_bundle(StagedBundle staged,
                                                                const std::function<void()>& before_swap = {});

// Both steps at once.
[[nodiscard]] std::expected<void, std::string> install_bundle_package(std::span<const std::uint8_t> package,
                                                                    const std::filesystem::path& bundle,
                                                                    const std::function<void()>& before_swap = {});

}  // namespace havenor::platform::updater
