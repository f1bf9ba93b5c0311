#include <cstdio>
#include <system_error>

#include "platform/bundle_side_paths.hpp"
#include "platform/file_copy.hpp"
#include "platform/process.hpp"
#include "updates/bundle_paths.hpp"
#include "updates/copy_tool.hpp"
#include "updates/locations.hpp"
#include "updates/safety_copies.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

bool copy_with_ditto(const fs::path& from, const fs::path& to) {
  auto status = run_ditto(from, to, from);
  return status && status->success();
}

// The copy goes to the partial path first and becomes previous_bundle only once complete and on disk, so that
// neither a crash mid-copy nor a power cut leaves a bundle that the revert would take for a good one.
bool copy_into_place(const fs::path& running_bundle, const fs::path& previous) {
  const fs::path partial = platform::partial_copy_path(previous);
  if (!copy_with_ditto(running_bundle, partial)) return false;
  if (!platform::flush_file_system(partial)) return false;
  return std::rename(partial.c_str(), previous.c_str()) == 0;
}

// Removes the earlier cache. It first loses its cached name, so that a removal cut short (a file that cannot be
// deleted, a crash) never leaves part of an older bundle where the revert looks for a whole one.
bool remove_earlier_cache(const fs::path& folder, const fs::path& previous) {
  const fs::path partial = platform::partial_copy_path(previous);
  if (!platform::remove_tree(partial)) return false;
  (void)std::rename(previous.c_str(), partial.c_str());  // absent when there is no earlier cache
  return platform::remove_tree(folder).has_value();
}

void write_failure_line() {
  std::fwrite(bundle_cache_failed_line.data(), 1, bundle_cache_failed_line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void cache_running_bundle() { cache_running_bundle(current_app_bundle()); }

void cache_running_bundle(const std::optional<fs::path>& running_bundle) {
  if (!running_bundle) return;
  auto folder = previous_bundle_dir();
  auto previous = previous_bundle();
  if (!folder || !previous) return;
  if (remove_earlier_cache(*folder, *previous)) {
    std::error_code ignored;
    fs::create_directories(*folder, ignored);
    if (copy_into_place(*running_bundle, *previous)) return;
  }
  write_failure_line();
  (void)platform::remove_tree(*folder);
}

}  // namespace havenor
