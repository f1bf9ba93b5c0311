#pragma once

#include <expected>
#include <string>

#include <libayatana-appindicator/app-indicator.h>

namespace havenor::platform {

// The tray indicator library, with the D-Bus menu libraries it pulls in, is loaded on its own rather than linked:
// linked, it costs every start about 10 ms before `main`. Only the tray uses it, through these functions.
struct IndicatorLibrary {
  AppIndicator* (*new_with_path)(const gchar* id, const gchar* icon_name, AppIndicatorCategory category,
                                 const gchar* icon_theme_path);
  void (*set_menu)(AppIndicator* indicator, GtkMenu* menu);
  void (*set_status)(AppIndicator* indicator, AppIndicatorStatus status);
};

// Starts loading the library on a thread of its own, so that the window's start-up on the main thread covers the
// cost; returns at once. Without a thread, the library is loaded when it is first asked for.
void start_loading_indicator_library() noexcept;

// Any thread; waits for a load in progress. Loaded once per process: a failure is the same at every call.
[[nodiscard]] std::expected<const IndicatorLibrary*, std::string> indicator_library();

}  // namespace havenor::platform
