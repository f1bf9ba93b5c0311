/*
 * Passes on the two embedded icons as views, without copying; the window icon's characters are
 * reinterpreted as bytes.
 */
#include "config/icons.hpp"

#include "config/embedded.hpp"

namespace havenor {

std::span<const std::uint8_t> default_window_icon() {
  std::string_view raw = embedded::default_window_icon();
  return {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()};
}

std::string_view tray_template_icon() { return embedded::tray_template_icon(); }

}  // namespace havenor
