/*
 * Turns raw pixels into a pixbuf that GTK keeps as the default window icon.
 */
#include "platform/gtk/window_icon.hpp"

#include <gtk/gtk.h>

namespace havenor::platform {

void set_default_window_icon(const std::vector<std::uint8_t>& rgba) {
  constexpr int side = 32;
  // Only 32 * 32 * 4 = 4096 bytes pass, as many as the pixbuf reads.
  if (rgba.size() != static_cast<size_t>(side * side * 4)) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

}  // namespace havenor::platform
