#pragma once

#include <cstdint>
#include <vector>

namespace havenor::platform {

// Makes 32 x 32 raw RGBA the default icon of every window; anything of another size is ignored.
void set_default_window_icon(const std::vector<std::uint8_t>& rgba);

}  // namespace havenor::platform
