/*
 * Drives a complete update on real files, once with the default signature form and once with the
 * legacy one, so that publishing, feed, verification and installation are tested against each
 * other. The second pass reuses the server, feed folder and installed bundle of the first. It
 * needs python3, openssl and minisign on PATH and the release tool in the build folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/updater/updater.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;

// The environment variable takes precedence over the path compiled in, so the same binary can run
// against a build folder elsewhere.
fs::path build_dir() {
  if (const char* env = std::getenv("HAVENOR_BUILD_DIR")) return env;
  return HAVENOR_BUILD_DIR;
}

// The whole road of an update: the release tool publishes a signed bundle to a local HTTPS feed; the check finds
// it, the download verifies it, and the installer puts it in place of the running bundle.
TEST(UpdaterRelease, PublishedBundleReplacesTheRunningOne) {
  TempDir dir;
  auto ca = make_test_ca(dir / "ca", "release");
  FeedServer server(dir.path(), ca);
  auto key = make_minisign_key(dir.path(), "release");

  const auto next = dir / "build/Havenor.app";
  const std::string info =
      "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>0.3.0</string></dict></plist>";
  write_file(next / "Contents/Info.plist", info);
  write_file(next / "Contents/MacOS/havenor-desktop", "#!/bin/sh\necho 0.3.0\n");
  fs::permissions(next / "Contents/MacOS/havenor-desktop", fs::perms(0755));
  // The relative target is stored as written, so the link still points inside the bundle wherever
  // it is unpacked.
  fs::create_directory_symlink("MacOS", next / "Contents/Current");

  const auto installed = dir / "Applications/Havenor.app";
  // The old bundle has no Info.plist and no Current link, so finding them after the first pass
  // proves that they came from the package.
  write_file(installed / "Contents/MacOS/havenor-desktop", "#!/bin/sh\necho 0.2.9\n");

  const auto feed = dir / "feed";
  const auto package_url = server.url("/havenor/Havenor-0.3.0.tar.gz");
  for (bool legacy : {false, true}) {
    std::vector<std::string> argv{"python3",           (build_dir() / "tools/release/havenor-release").string(),
                                  "--bundle",          next.string(),
                                  "--version",         "0.3.0",
                                  "--secret-key",      key.sec.string(),
                                  "--url",             package_url,
                                  "--out",             feed.string(),
                                  "--notes",           "Faster backups",
                                  "--pub-date",        "2024-05-01T12:00:00Z"};
    if (legacy) argv.push_back("--legacy-signature");
    ASSERT_EQ(run_command(argv), 0);
    auto manifest = nlohmann::json::parse(read_file(feed / "latest.json"));
    EXPECT_EQ(manifest["version"], "0.3.0");
    EXPECT_EQ(manifest["platforms"]["darwin-aarch64-app"]["url"], package_url);
    server.route("/havenor/beta/latest.json", 200, "", feed / "latest.json");
    server.route("/havenor/Havenor-0.3.0.tar.gz", 200, "", feed / "Havenor-0.3.0.tar.gz");

    UpdaterConfig config;
    config.endpoints = {server.url("/havenor/beta/latest.json")};
    config.pubkey = key.pubkey_base64;
    // Set by hand rather than read from the bundle, so the second pass is still offered 0.3.0
    // although the first has already installed it.
    config.current_version = "0.2.9";
    config.ca_file = ca.ca_cert;
    // Nothing else in this configuration tells where the bundle to replace lies.
    config.executable_path = installed / "Contents/MacOS/havenor-desktop";
    auto update = UpdaterBuilder(config).build().value().check();
    ASSERT_TRUE(update.has_value()) << update.error();
    // The outer result says whether the check itself worked, the inner one whether it found an
    // update.
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->notes, "Faster backups");
    auto package = (*update)->download();
    ASSERT_TRUE(package.has_value()) << package.error();
    auto staged = (*update)->stage(std::move(*package));
    ASSERT_TRUE(staged.has_value()) << staged.error();
    auto installed_ok = (*update)->install(std::move(*staged));
    ASSERT_TRUE(installed_ok.has_value()) << installed_ok.error();

    EXPECT_EQ(read_file(installed / "Contents/Info.plist"), info);
    EXPECT_EQ(read_file(installed / "Contents/MacOS/havenor-desktop"), "#!/bin/sh\necho 0.3.0\n");
    EXPECT_EQ(fs::status(installed / "Contents/MacOS/havenor-desktop").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // read_symlink fails on anything but a link, so this also catches a link that was packed as a
    // copy of its folder.
    EXPECT_EQ(fs::read_symlink(installed / "Contents/Current"), "MacOS");
  }
}

}  // namespace
}  // namespace havenor::platform::updater
