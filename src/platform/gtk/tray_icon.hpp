#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/app.hpp"

typedef struct _AppIndicator AppIndicator;

namespace havenor::platform {

struct IndicatorLibrary;

// A tray icon with its menu. The icon file lives in a private temporary folder for as long as the icon does; a
// template icon goes there as a symbolic icon, which the panel draws in its own foreground colour.
class TrayIcon {
 public:
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(const std::string& id, const TraySpec& tray_spec,
                                                                      std::function<void(const std::string&)> on_item);
  ~TrayIcon();
  // Deletes the icon files and their folder, touching nothing of GTK: for an end without the display.
  void remove_icon_folder() noexcept;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon() = default;

  const IndicatorLibrary* library_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_dir_;
  std::vector<std::string> icon_files_;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace havenor::platform
