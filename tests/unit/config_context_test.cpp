/*
 * Checks the generated application context: identity, window, updater settings and access
 * authority. Each test builds its own context, so none depends on another. Lengths are checked
 * beside contents so that a cut or padded value is noticed.
 */
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "platform/updater/base64.hpp"
#include "platform/updater/semver.hpp"

using havenor::generated_context;
namespace platform = havenor::platform;

namespace {

// The asset lookup finds nothing for any name, so what the tests read cannot come from an asset.
platform::AppContext context() {
  return generated_context([](std::string_view) { return std::optional<platform::Asset>{}; });
}

}  // namespace

TEST(ConfigContext, IdentityAndPackage) {
  auto c = context();
  EXPECT_EQ(c.product_name, "Havenor");
  EXPECT_EQ(c.identifier, "com.havenor.desktop");
  EXPECT_EQ(c.identifier.size(), 19u);
  EXPECT_EQ(c.package.name, "Havenor");
  EXPECT_EQ(c.package.package_name, "havenor-desktop");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.description, "Havenor \xE2\x80\x94 the private, reliable family server, as a desktop app");
  // The size counts bytes: the dash takes three in UTF-8, so 63 characters make 65 bytes.
  EXPECT_EQ(c.package.description.size(), 65u);
  auto version = platform::updater::parse_version(c.package.version);
  // A version that does not parse must stop the test here, before the value is read.
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, (platform::updater::Version{0, 2, 9, {}, {}}));
}

TEST(ConfigContext, OneMainWindowWithOverlayTitleBar) {
  auto c = context();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Havenor");
  EXPECT_EQ(w.start_asset, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 860));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
  EXPECT_EQ(w.title_bar, platform::TitleBarMode::overlay);
  EXPECT_TRUE(w.hidden_title);
  EXPECT_EQ(c.default_window_icon.size(), 4096u);
}

TEST(ConfigContext, UpdaterSettingsHoldExactlyTheEndpointAndTheKey) {
  auto c = context();
  ASSERT_TRUE(c.plugins.is_object());
  ASSERT_EQ(c.plugins.size(), 1u);
  const auto& updater = c.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints").at(0);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/havenor/beta/latest.json"));
  EXPECT_EQ(endpoint.find('?'), std::string::npos);

  const std::string pubkey = updater.at("pubkey");
  ASSERT_EQ(pubkey.size(), 152u);
  // The key file is itself base64 text: 152 characters in groups of four give 38 times 3, or 114
  // bytes.
  auto file = platform::updater::base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 114u);
  auto nl = file->find('\n');
  ASSERT_EQ(nl, 56u);
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  EXPECT_EQ(file->back(), '\n');
  // The first line ends with the newline at index 56, so the second starts at 57. Its 56
  // characters fill indexes 57 to 112, the closing newline is at 113, and they decode to 42 bytes.
  auto key = platform::updater::base64_decode(file->substr(57, 56));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(ConfigContext, AccessAuthorityIsBuilt) { EXPECT_NE(context().access, nullptr); }
