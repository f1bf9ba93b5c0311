#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/updater/config.hpp"
#include "platform/updater/installer.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/semver.hpp"

namespace havenor::platform::updater {

// The version rule: (running version, release version) -> offer the release? Both are passed by value.
using VersionComparator = std::function<bool(Version current, Version release)>;

// What the update's download and install need: fixed when the client was built.
struct InstallSettings {
  HttpHeaders headers;
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds download_stall_timeout{0};
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string target;                  // the platform key the package was looked up under first
  std::filesystem::path extract_path;  // the running bundle (X.app), replaced in place by install()
  std::function<void()> on_before_replace;
};

// An offered release: the update descriptor. A plain value; move it from stage to stage.
// download() and install() block the calling thread; call them from a worker thread, never the main thread.
struct Update {
  std::string version;          // offered version, canonical text (a leading "v" removed)
  std::string current_version;  // running version's text
  std::optional<std::string> notes;
  std::optional<PublicationTime> pub_date;
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
  nlohmann::json raw_json;
  InstallSettings settings;

  // GET of download_url (Accept "application/octet-stream" unless configured), whole body in memory and checked
  // against settings.pubkey with minisign; a prehashed signature is hashed while the body arrives. Errors, the first
  // that applies in this order: the request's ("error sending request for url (...)", ...), the status's
  // ("`Download request failed with status: 404 Not Found`", backticks included), the body's ("request or response
  // body error for url (...)"), then the Base64, UTF-8 and minisign texts of the key and the signature.
  std::expected<std::vector<std::uint8_t>, std::string> download() const;

  // Unpacks the package (a .tar.gz of one X.app folder) beside the running bundle at settings.extract_path and
  // checks it, changing nothing at that path; the package buffer is released on return.
  std::expected<StagedBundle, std::string> stage(std::vector<std::uint8_t> package) const;

  // Swaps a staged package into place at settings.extract_path. On error the running bundle is unchanged.
  std::expected<void, std::string> install(StagedBundle staged) const;
};

// A ready feed client. check() blocks the calling thread (worker threads only); clients are independent, so
// several checks may run at once.
class Updater {
 public:
  // The feed check: endpoints in order; no update (nullopt) or the offered release; or the error text.
  std::expected<std::optional<Update>, std::string> check() const;

 private:
  friend class UpdaterBuilder;
  UpdaterConfig config_;
  Version current_;
  VersionComparator comparator_;
  std::filesystem::path extract_path_;
};

// Builds a client. Errors of build(): "Updater does not have any endpoints set.", "Failed to determine updater
// package extract path.", the system's text when the executable's path cannot be read, the version parser's text
// for a current_version that does not parse.
class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterConfig config);
  // Without a rule, a release is offered when its version ranks higher than the running one.
  UpdaterBuilder& version_comparator(VersionComparator comparator);
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterConfig config_;
  VersionComparator comparator_;
};

// The component's product token, sent as User-Agent: "havenor-updater/{version}".
std::string updater_user_agent();

// The platform keys looked up in order: "darwin-aarch64-app", "darwin-aarch64".
std::vector<std::string> platform_keys();

// The folder X.app of X.app/Contents/MacOS/<executable>, or nothing.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

}  // namespace havenor::platform::updater
