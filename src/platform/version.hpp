#pragma once

namespace havenor::platform {
// The program's version as the build knows it; the configuration's version is the one the update rule uses.
inline constexpr const char* build_version = "0.2.9";
}  // namespace havenor::platform
