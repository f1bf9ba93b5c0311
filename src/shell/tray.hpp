#pragma once

#include <expected>
#include <string>

#include "platform/app.hpp"

namespace havenor {

inline constexpr const char* tray_show_id = "show";
inline constexpr const char* tray_check_updates_id = "check_updates";
inline constexpr const char* tray_quit_id = "quit";

// The three menu items in menu order.
platform::TraySpec tray_spec(std::string icon_png);

// Builds the tray icon and its menu with on_tray_menu_event as the handler.
std::expected<void, std::string> build_tray(platform::App& app);

// Runs on the main thread for every chosen item; ignores ids it does not know.
void on_tray_menu_event(platform::App& app, const std::string& id);

}  // namespace havenor
