#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace havenor {

// Appends `right` as relative path components: a "/" goes between the two sides unless `left` is empty or already
// ends with one.
std::filesystem::path join_path(const std::filesystem::path& left, std::string_view right);

// Every location below is computed afresh from HOME at each call; all are absent when HOME is unset or not valid
// UTF-8. An empty HOME gives paths relative to the working folder.

// HOME joined with "Library/Application Support/Havenor".
std::optional<std::filesystem::path> app_support_dir();
// app_support_dir joined with "updates".
std::optional<std::filesystem::path> updates_dir();
// updates_dir joined with "pending_update.json".
std::optional<std::filesystem::path> pending_update_path();
// The same as pending_update_path.
std::optional<std::filesystem::path> pending_update_file();
// updates_dir joined with "previous".
std::optional<std::filesystem::path> previous_bundle_dir();
// previous_bundle_dir joined with "Havenor.app".
std::optional<std::filesystem::path> previous_bundle();
// updates_dir joined with "db-snapshots".
std::optional<std::filesystem::path> db_snapshots_dir();
// db_snapshots_dir joined with the target version's text, unchanged; absent too when the text would not name one
// folder inside db_snapshots_dir (empty, ".", "..", or holding a "/"), so that no snapshot or prune can reach outside.
std::optional<std::filesystem::path> db_snapshot(std::string_view version);
// app_support_dir joined with "data": where the backend keeps its database files.
std::optional<std::filesystem::path> backend_data_dir();

}  // namespace havenor
