#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/backend.hpp"
#include "platform/gtk/page_call.hpp"

namespace havenor::platform {

class MainWindow;
class TrayIcon;

// The product's windowing backend: GTK 3 windows with WebKitGTK webviews, an ayatana tray icon, GTK dialogs.
class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  std::expected<void, std::string> initialise(const AppContext& context, std::vector<std::string> page_scripts,
                                              Events events) override;
  void run_loop(std::function<void()> on_ready) override;
  void quit_loop() override;
  bool show_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> build_tray(const TraySpec& tray_spec,
                                              std::function<void(const std::string&)> on_item) override;
  void present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) override;
  void release() override;

  // The display is gone: removes what this process keeps on disk for it, touching nothing of GTK.
  void display_gone() noexcept;

  // Replaces the access decision for page calls; call before the loop runs.
  void set_page_call_decision(PageCallDecision decision);

 private:
  void create_windows();
  void show_created_windows();
  void window_gone(const std::string& label);
  static gboolean run_until_ready(gpointer data);

  const AppContext* context_ = nullptr;
  std::vector<std::string> page_scripts_;
  Events events_;
  PageCallDecision decide_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> windows_;
  std::unique_ptr<TrayIcon> tray_;
  std::set<GtkWidget*> dialogs_;
  bool released_ = false;
  bool ready_ran_ = false;  // the first ready event has been handled
  bool windows_shown_ = false;  // mapped once the setup hook has run, or when it shows a dialog
};

}  // namespace havenor::platform
