#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/file_copy.hpp"
#include "platform/process.hpp"
#include "updates/bundle_paths.hpp"
#include "updates/copy_tool.hpp"
#include "updates/locations.hpp"
#include "updates/safety_copies.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

// The copy goes here first and becomes previous_bundle only once complete, so a crash mid-copy leaves no bundle
// that the revert would take for a good one.
constexpr std::string_view partial_copy_name = "Havenor.app.partial";

bool copy_with_ditto(const fs::path& from, const fs::path& to) {
  auto status = run_ditto(from, to, from);
  return status && status->success();
}

// Puts the copied tree on disk before it is renamed into place, so that after a power loss the name never stands
// for data that was lost.
void flush_file_system(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// Both the copy and the rename that publishes it must succeed.
bool copy_into_place(const fs::path& running_bundle, const fs::path& folder, const fs::path& previous) {
  const fs::path partial = join_path(folder, partial_copy_name);
  if (!copy_with_ditto(running_bundle, partial)) return false;
  flush_file_system(folder);
  return ::rename(partial.c_str(), previous.c_str()) == 0;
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
  platform::remove_tree(*folder);
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  if (copy_into_place(*running_bundle, *folder, *previous)) return;
  write_failure_line();
  platform::remove_tree(*folder);
}

}  // namespace havenor
