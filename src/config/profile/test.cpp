// The test build's configuration: a test names its own feed, key and CA; the product build has none of this.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/profile.hpp"
#include "platform/checkpoint.hpp"

namespace havenor {

namespace {

std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

BuildProfile read_test_profile() {
  BuildProfile profile{{product_update_endpoint}, product_update_pubkey, std::nullopt, std::nullopt};
  if (auto endpoints = setting("HAVENOR_TEST_FEED_ENDPOINTS")) {
    profile.update_endpoints.clear();
    std::istringstream words(*endpoints);
    for (std::string word; words >> word;) profile.update_endpoints.push_back(word);
  }
  if (auto key = setting("HAVENOR_TEST_PUBKEY")) profile.update_pubkey = *key;
  if (auto ca = setting("HAVENOR_TEST_CA_FILE")) profile.ca_file = *ca;
  profile.omit_pubkey = setting("HAVENOR_TEST_OMIT_PUBKEY").has_value();
  // Bundles of one test play different versions; each carries its own in its resources.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::ifstream in(exe.parent_path().parent_path() / "Resources" / "havenor-test-version");
    std::string version;
    if (in && std::getline(in, version) && !version.empty()) profile.version = version;
  }
  return profile;
}

}  // namespace

const BuildProfile& build_profile() {
  static const BuildProfile profile = read_test_profile();
  return profile;
}

}  // namespace havenor

namespace havenor::platform {

// Stops the process dead at the step a crash-safety test names; nothing runs after it, not even buffered output.
void checkpoint(std::string_view step) {
  const char* kill_at = std::getenv("HAVENOR_TEST_KILL_AT");
  if (kill_at && step == kill_at) ::raise(SIGKILL);
}

}  // namespace havenor::platform
