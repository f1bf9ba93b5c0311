#pragma once

// The scratch paths that installs, reverts and the bundle cache use beside a bundle, and why each exists. They lie
// in the same folder as the bundle they belong to, so that a rename between them never crosses file systems. What
// stands at one of them after a crash is a leftover: the next attempt that needs the path removes it before it
// begins, and none of them is ever taken for a whole bundle.
//
//   <bundle>.installing   the install unpacks the package into this folder and swaps the bundle inside it into
//                         place; after the swap the old tree lies here until it is removed.
//   <bundle>.old          where the swap parks the running bundle on a file system that refuses the atomic exchange,
//                         for the moment between the two renames.
//   <bundle>.reverting    the revert copies the cached bundle here (its name: reverting_bundle_path) and swaps it
//                         into place; after the swap the old tree lies here until it is removed.
//   <cached>.partial      the bundle cache copies the running bundle here, beside previous_bundle, and renames it to
//                         previous_bundle only once the copy is whole; an older cache is renamed here before it is
//                         removed, so that a removal cut short never leaves part of a bundle under the cached name.

#include <filesystem>
#include <string_view>

namespace havenor::platform {

inline constexpr std::string_view install_staging_suffix = ".installing";
inline constexpr std::string_view bundle_aside_suffix = ".old";
inline constexpr std::string_view reverting_extension = "app.reverting";
inline constexpr std::string_view partial_copy_suffix = ".partial";

inline std::filesystem::path with_suffix(const std::filesystem::path& bundle, std::string_view suffix) {
  auto path = bundle;
  path += suffix;
  return path;
}

inline std::filesystem::path install_staging_path(const std::filesystem::path& bundle) {
  return with_suffix(bundle, install_staging_suffix);
}

inline std::filesystem::path bundle_aside_path(const std::filesystem::path& installed) {
  return with_suffix(installed, bundle_aside_suffix);
}

inline std::filesystem::path partial_copy_path(const std::filesystem::path& cached) {
  return with_suffix(cached, partial_copy_suffix);
}

}  // namespace havenor::platform
