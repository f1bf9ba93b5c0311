#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace havenor::platform::updater {

// A Semantic Versioning 2.0.0 version. Pure value type: any thread.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, without the "-"
  std::vector<std::string> build;  // build-metadata identifiers, without the "+"

  // Exact equality of all five parts (build metadata included).
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses MAJOR.MINOR.PATCH[-PRE][+BUILD] strictly: no leading zeros in numbers, no empty identifiers, only
// [0-9A-Za-z-] in identifiers, no surrounding text. The error is a one-line description.
std::expected<Version, std::string> parse_version(std::string_view text);

// The canonical text: "1.2.3-alpha.1+build.5".
std::string to_string(const Version& version);

// Precedence: major, minor, patch numerically; a pre-release ranks below the plain version; pre-release
// identifiers one by one (numeric below alphanumeric, numeric by value, alphanumeric by bytes, a shorter run of
// equal identifiers lower); then build metadata compared the same way, no build metadata ranking lowest.
// Total order: equal exactly when the versions are ==.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace havenor::platform::updater
