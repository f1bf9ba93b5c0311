#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/trace.hpp"

namespace havenor::platform {

// The start-up steps of a window and its first page (see trace.hpp); header-only, so that the benchmark's bare
// window reports them exactly as the product does.
inline void trace_window_steps(GtkWidget* window, WebKitWebView* view) {
  auto first_draw = +[](GtkWidget* widget, cairo_t*, gpointer self) -> gboolean {
    trace_step("window_drawn");
    g_signal_handlers_disconnect_by_func(widget, self, self);
    return FALSE;
  };
  g_signal_connect(window, "draw", G_CALLBACK(first_draw), reinterpret_cast<gpointer>(first_draw));
  auto load = +[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) trace_step("page_committed");
    if (event != WEBKIT_LOAD_FINISHED) return;
    trace_step("page_loaded");
    g_signal_handlers_disconnect_by_func(web_view, self, self);
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(load), reinterpret_cast<gpointer>(load));
}

}  // namespace havenor::platform
