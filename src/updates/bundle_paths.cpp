/*
 * Derives bundle paths from path text alone, so a result need not exist on disk. The executable's
 * path is climbed one lexical parent at a time and the folder reached is tested for its extension;
 * the path for reverting is built by editing the bundle's own text. The helpers return views into
 * the caller's path, which must outlive them until a new path is built.
 */
#include "updates/bundle_paths.hpp"

#include <string>

#include "platform/bundle_side_paths.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

// The path's text without trailing slashes (a lone root stays "/").
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string_view last_component(std::string_view text) {
  text = without_trailing_slashes(text);
  if (text == "/") return {};
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The path without its last component; absent at the root or for an empty path.
std::optional<std::string_view> lexical_parent(std::string_view text) {
  text = without_trailing_slashes(text);
  if (text.empty() || text == "/") return std::nullopt;
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  std::string_view parent = text.substr(0, slash);
  if (parent.empty()) return std::string_view("/");
  return without_trailing_slashes(parent);
}

}  // namespace

std::optional<std::string_view> bundle_name_extension(std::string_view name) {
  if (name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A final dot counts as an extension that is present but empty: "X." gives "", while "X" and
  // ".app" give nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<fs::path> app_bundle_of(const fs::path& executable) {
  std::string_view text = executable.native();
  // Three steps up: "/A/X.app/Contents/MacOS/x" goes to "/A/X.app/Contents/MacOS", then
  // "/A/X.app/Contents", then "/A/X.app". A path that runs out of parents earlier has no bundle.
  for (int i = 0; i < 3; ++i) {
    auto parent = lexical_parent(text);
    if (!parent) return std::nullopt;
    text = *parent;
  }
  const std::string_view name = last_component(text);
  if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
  if (bundle_name_extension(name) != "app") return std::nullopt;
  return fs::path(std::string(text));
}

std::optional<fs::path> current_app_bundle() {
  const auto& executable = platform::running_executable();
  if (!executable) return std::nullopt;
  return app_bundle_of(*executable);
}

fs::path reverting_bundle_path(const fs::path& bundle) {
  std::string text(without_trailing_slashes(bundle.native()));
  if (bundle_name_extension(last_component(text))) {
    // The last component is known to hold a dot, so the last dot of the whole text lies in it:
    // "/A.b/X.app" is cut to "/A.b/X.".
    text.erase(text.rfind('.') + 1);
  } else {
    text += '.';
  }
  text += platform::reverting_extension;
  return fs::path(std::move(text));
}

}  // namespace havenor
