/*
 * Builds the update and data locations as text, each from the one above it, down from HOME. An
 * absent parent makes its children absent too, so a caller need test just the location it uses.
 * Nothing here creates a folder or checks that one exists.
 */
#include "updates/locations.hpp"

#include <cstdlib>
#include <string>

#include "platform/utf8.hpp"

namespace havenor {

namespace fs = std::filesystem;

// Joined as text because the path type's own "/" operator lets an absolute right side replace the
// left. Here "a" and "/b" give "a//b", which stays under "a".
fs::path join_path(const fs::path& left, std::string_view right) {
  std::string text = left.native();
  if (!text.empty() && text.back() != '/') text += '/';
  text += right;
  return fs::path(std::move(text));
}

namespace {

std::optional<fs::path> under_updates(std::string_view name) {
  auto updates = updates_dir();
  if (!updates) return std::nullopt;
  return join_path(*updates, name);
}

}  // namespace

std::optional<fs::path> app_support_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !platform::is_valid_utf8(home)) return std::nullopt;
  return join_path(fs::path(home), "Library/Application Support/Havenor");
}

std::optional<fs::path> updates_dir() {
  auto support = app_support_dir();
  if (!support) return std::nullopt;
  return join_path(*support, "updates");
}

std::optional<fs::path> pending_update_path() { return under_updates("pending_update.json"); }

std::optional<fs::path> pending_update_file() { return pending_update_path(); }

std::optional<fs::path> previous_bundle_dir() { return under_updates("previous"); }

std::optional<fs::path> previous_bundle() {
  auto previous = previous_bundle_dir();
  if (!previous) return std::nullopt;
  return join_path(*previous, "Havenor.app");
}

std::optional<fs::path> db_snapshots_dir() { return under_updates("db-snapshots"); }

std::optional<fs::path> db_snapshot(std::string_view version) {
  // The explicit length of 2 makes the zero byte part of the search set; without it the view would
  // end before that byte. A zero byte inside the name would cut the path short in system calls.
  // "1.2.0" passes, "../x" is refused for its slash.
  if (version.empty() || version == "." || version == ".." || version.find_first_of(std::string_view("/\0", 2)) !=
      std::string_view::npos) {
    return std::nullopt;
  }
  auto snapshots = db_snapshots_dir();
  if (!snapshots) return std::nullopt;
  return join_path(*snapshots, version);
}

std::optional<fs::path> backend_data_dir() {
  auto support = app_support_dir();
  if (!support) return std::nullopt;
  return join_path(*support, "data");
}

}  // namespace havenor
