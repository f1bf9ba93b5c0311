/*
 * Describes the tray menu and acts on its choices. The ids in the description come back to the
 * handler, which compares them with the same constants, so a new item needs a branch there too.
 */
#include "shell/tray.hpp"

#include "config/icons.hpp"
#include "updates/check.hpp"

namespace havenor {

platform::TraySpec tray_spec(std::string icon_png) {
  platform::TraySpec spec;
  spec.items = {{tray_show_id, "Show Havenor"},
                {tray_check_updates_id, "Check for Updates\u2026"},
                {tray_quit_id, "Quit Havenor"}};
  spec.icon_png = std::move(icon_png);
  spec.icon_is_template = true;
  return spec;
}

std::expected<void, std::string> build_tray(platform::App& app) {
  return app.build_tray(tray_spec(std::string(tray_template_icon())), on_tray_menu_event);
}

void on_tray_menu_event(platform::App& app, const std::string& id) {
  if (id == tray_show_id) {
    // Without a main window the choice does nothing; no window is created here.
    if (!app.has_window("main")) return;
    app.show_window("main");
    app.focus_window("main");
  } else if (id == tray_check_updates_id) {
    // A task that cannot start is reported by the runtime; the choice then does nothing.
    (void)app.spawn([app]() mutable { check_for_updates(app); });
  } else if (id == tray_quit_id) {
    // When the request returns false, the process is ended directly with the same code, as the
    // signal thread does.
    if (!app.request_exit(0)) app.cleanup_and_exit(0);
  }
}

}  // namespace havenor
