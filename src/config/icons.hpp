#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace havenor {

inline constexpr int default_window_icon_size = 32;

// The window's default icon: 32 x 32 pixels of raw RGBA (4,096 bytes), rows from top to bottom.
std::span<const std::uint8_t> default_window_icon();

// The menu-bar icon: a 44 x 44 PNG file, black with the shape in its alpha channel, drawn as a template image.
std::string_view tray_template_icon();

}  // namespace havenor
