#pragma once

#include "platform/app.hpp"

namespace havenor {

inline constexpr const char* product_name = "Havenor";
inline constexpr const char* product_version = "0.2.9";
inline constexpr const char* product_identifier = "com.havenor.desktop";
inline constexpr const char* product_description = "Havenor \u2014 the private, reliable family server, as a desktop app";

// The whole built-in configuration, assembled once per process on the context thread. Throws on a programming
// error in the literals (a version or pattern that does not parse).
platform::AppContext generated_context(platform::AssetLookup assets);

}  // namespace havenor
