#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app.hpp"
#include "platform/gtk/page_call.hpp"

namespace havenor::platform {

// One window with its webview, made from its settings; pages in it call native commands through the bridge.
class MainWindow {
 public:
  struct Hooks {
    std::function<void(const std::string& label)> closed;  // the window is gone
    const PageCallDecision* decide = nullptr;               // the access decision for page calls
  };

  MainWindow(const WindowSettings& settings, WebKitWebContext* web_context,
             const std::vector<std::string>& page_scripts, Hooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const { return settings_.label; }
  void show();
  void focus();
  void start_drag();
  void toggle_maximise();

 private:
  static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  void build_overlay_buttons(GtkWidget* overlay);
  std::string answer_page_call(const std::string& message_text);

  WindowSettings settings_;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkEvent* last_press_ = nullptr;  // the press that a window drag continues, while the button is held
  bool destroyed_ = false;
};

}  // namespace havenor::platform
