// The test build's configuration: a test names its own feed, key and CA, and may shorten the supervisor's waits;
// the product build has none of this.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "config/profile.hpp"
#include "platform/checkpoint.hpp"
#include "platform/paths.hpp"

namespace havenor {

namespace {

std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A test configuration that cannot be read ends the program: a test must not run with waits it did not ask for.
[[noreturn]] void bad_timings(const std::string& word) {
  std::fprintf(stderr, "HAVENOR_TEST_TIMINGS: cannot use %s\n", word.c_str());
  std::_Exit(2);
}

// "name_ms=N ..." shortens the named waits; none may be made longer than the product's, and the number of gate
// probes stays as it is.
Timings read_test_timings(const std::string& text) {
  struct Setting {
    std::string_view name;
    std::chrono::milliseconds Timings::*field;
  };
  static constexpr Setting settings[] = {
      {"readiness_interval_ms", &Timings::readiness_interval}, {"readiness_limit_ms", &Timings::readiness_limit},
      {"stop_poll_ms", &Timings::stop_poll},                   {"stop_grace_ms", &Timings::stop_grace},
      {"gate_pause_ms", &Timings::gate_pause}};
  Timings timings;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) bad_timings(word);
    const std::string_view name(word.data(), equals);
    const char* digits = word.data() + equals + 1;
    const char* end = word.data() + word.size();
    long long ms = -1;
    auto parsed = std::from_chars(digits, end, ms);
    if (digits == end || parsed.ec != std::errc() || parsed.ptr != end || ms < 0) bad_timings(word);
    auto setting = std::find_if(std::begin(settings), std::end(settings),
                                [&](const Setting& s) { return s.name == name; });
    if (setting == std::end(settings)) bad_timings(word);
    auto& field = timings.*setting->field;
    if (std::chrono::milliseconds(ms) > field) bad_timings(word);
    field = std::chrono::milliseconds(ms);
  }
  return timings;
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
  if (auto timings = setting("HAVENOR_TEST_TIMINGS")) profile.timings = read_test_timings(*timings);
  // Bundles of one test play different versions; each carries its own in its resources.
  if (const auto& exe = platform::running_executable()) {
    std::ifstream in(exe->parent_path().parent_path() / "Resources" / "havenor-test-version");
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
// A test that must change the files between two steps pauses the process there instead (SIGSTOP, until SIGCONT).
void checkpoint(std::string_view step) {
  const char* kill_at = std::getenv("HAVENOR_TEST_KILL_AT");
  if (kill_at && step == kill_at) ::raise(SIGKILL);
  const char* pause_at = std::getenv("HAVENOR_TEST_PAUSE_AT");
  if (pause_at && step == pause_at) ::raise(SIGSTOP);
}

}  // namespace havenor::platform
