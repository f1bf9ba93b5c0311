#pragma once

#include <memory>

#include "platform/acl.hpp"

namespace havenor {

// The only two native commands pages may call: the drag-region script's move and maximise toggle.
inline constexpr const char* window_drag_command = "window|start_drag";
inline constexpr const char* maximise_toggle_command = "window|internal_toggle_maximise";

// The built-in access tables: the permission catalogue of the framework's modules and the two components, and the
// grants of the two window commands to the window "main" from the embedded pages and from plain HTTP on
// 127.0.0.1 and localhost. Throws std::runtime_error when a pattern does not compile (a programming error).
std::shared_ptr<const platform::AccessAuthority> build_access_authority();

}  // namespace havenor
