#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/timings.hpp"

namespace havenor {

// What differs between the product build and the test build. The product's values are literals; a test build may
// take them from its test configuration.
struct BuildProfile {
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;              // Base64 of a minisign public-key file
  std::optional<std::string> ca_file;     // test builds only: the CA that signs the local feed's certificate
  std::optional<std::string> version;     // test builds only: a bundle may say which version it plays
  bool omit_pubkey = false;               // test builds only: a configuration the updater cannot read
  Timings timings;                        // the supervisor's and the gate's waits; only test builds shorten them
};

const BuildProfile& build_profile();

// The product's literal values.
inline constexpr const char* product_update_endpoint = "https://releases.havenor.app/havenor/beta/latest.json";
inline constexpr const char* product_update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEMxNzc3NkQwMUFCNjY3QzUKUldURlo3WWEwSFozd1FJTWszbE4vUTBCNW11"
    "d1BpRkpXelNrUm1hWHpOUmlKQkRYZjVwY0FRTDcK";

}  // namespace havenor
