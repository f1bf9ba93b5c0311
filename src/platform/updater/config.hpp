#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace havenor::platform::updater {

// The platform values of this build; the package is looked up under "darwin-aarch64-app", then "darwin-aarch64".
inline constexpr const char* target_os = "darwin";
inline constexpr const char* target_arch = "aarch64";
inline constexpr const char* bundle_type = "app";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Everything the update component is built from. Plain data: fill it on any thread.
struct UpdaterConfig {
  // Feed addresses, tried in order; requested unchanged.
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file; used by the download only.
  std::string pubkey;
  // The running version's text (a semantic version).
  std::string current_version;
  // Extra request headers, sent with the feed request and the download. An "Accept" here replaces the default.
  HttpHeaders headers;
  // Test builds only: the CA bundle that signs the feed's certificate, in place of the system's store.
  std::optional<std::filesystem::path> ca_file;
  // The running executable; absent: this process's own (platform::running_executable). The bundle to replace is the folder
  // X.app of X.app/Contents/MacOS/<executable>.
  std::optional<std::filesystem::path> executable_path;
  // Time-outs of a feed request: to connect, and for the whole exchange. A feed that does not answer in time
  // counts as a failed request.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  // The download has no overall limit (packages may be large); it fails when it stalls: no byte for this long, or
  // no connection within connect_timeout.
  std::chrono::milliseconds download_stall_timeout{std::chrono::seconds(60)};
  // Run by the installer right before the new bundle is swapped in (the framework's exit clean-up); may be empty.
  std::function<void()> on_before_replace;
};

}  // namespace havenor::platform::updater
