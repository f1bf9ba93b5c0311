#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace havenor {

// The extension of a path's last component: the text after its last "."; absent for a name without one, a name
// whose only "." is its first character, and the names "." and "..".
std::optional<std::string_view> bundle_name_extension(std::string_view name);

// The bundle that holds `executable`: its third lexical parent, when that ends in a name with the extension "app".
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable);

// The running application bundle, from the executable's path as the system reports it (links left unresolved).
std::optional<std::filesystem::path> current_app_bundle();

// The staging copy's path beside `bundle`: its extension replaced by "app.reverting", or ".app.reverting" appended.
std::filesystem::path reverting_bundle_path(const std::filesystem::path& bundle);

}  // namespace havenor
