/*
 * Assembles the application's configuration from the build profile, the literals in context.hpp,
 * the embedded icon and the access tables. The caller supplies the asset lookup, which is moved
 * into the result.
 */
#include "config/context.hpp"

#include <stdexcept>

#include "config/access.hpp"
#include "config/icons.hpp"
#include "config/profile.hpp"
#include "platform/updater/semver.hpp"

namespace havenor {

namespace {

platform::WindowSettings main_window() {
  platform::WindowSettings w;
  // The command grants in access.cpp name this label; a window with another label would not match
  // them.
  w.label = "main";
  w.title = "Havenor";
  w.start_asset = "index.html";
  w.width = 1280;
  w.height = 860;
  w.min_width = 900;
  w.min_height = 600;
  w.title_bar = platform::TitleBarMode::overlay;
  w.hidden_title = true;
  return w;
}

}  // namespace

platform::AppContext generated_context(platform::AssetLookup assets) {
  platform::AppContext context;
  const BuildProfile& profile = build_profile();
  // A version in the profile takes the place of the literal, and it goes through the same check
  // below.
  const std::string version = profile.version.value_or(product_version);
  context.product_name = product_name;
  context.version = version;
  context.identifier = product_identifier;
  context.windows = {main_window()};

  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = profile.update_endpoints;
  // When omitted, the key is absent from the object, not present with an empty value.
  if (!profile.omit_pubkey) updater["pubkey"] = profile.update_pubkey;
  context.plugins = nlohmann::json::object();
  context.plugins["updater"] = std::move(updater);

  context.assets = std::move(assets);
  auto icon = default_window_icon();
  context.default_window_icon.assign(icon.begin(), icon.end());
  // The package version must be a semantic version; a literal that is not one is a programming error.
  if (auto parsed = platform::updater::parse_version(version); !parsed) {
    throw std::runtime_error("the package version " + version + " is not a semantic version: " + parsed.error());
  }
  context.package = {product_name, version, "", product_description, "havenor-desktop"};
  // Can throw as well, if an access pattern does not compile.
  context.access = build_access_authority();
  return context;
}

}  // namespace havenor
