#include "platform/gtk/gtk_backend.hpp"

#include <cstring>

#include <gdk/gdkx.h>

#include "platform/display_loss.hpp"
#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/indicator_library.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/message_dialog.hpp"
#include "platform/gtk/tray_icon.hpp"
#include "platform/gtk/window_icon.hpp"
#include "platform/trace.hpp"

namespace havenor::platform {

namespace {

// One idle source at a time runs the posted work, a task per dispatch so that window events interleave.
gboolean run_posted(gpointer data) {
  return static_cast<PostedWork*>(data)->run_next() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The backend whose display is watched; it lives until the process ends.
GtkBackend* watched = nullptr;
XErrorHandler gdk_error_handler = nullptr;
thread_local bool in_gdk_error_handler = false;

// Xlib ends the process once an I/O error handler returns (GDK's own ends it at once), so this one never returns:
// the program stops what it started, then the process ends. Nothing of GTK is touched, as the display is gone.
int display_connection_lost(Display*) {
  if (watched) watched->display_gone();
  display_lost();
}

// For an X error that no trap expects, GDK prints a warning from its error handler and ends the process at once;
// the warning is the last moment before that end, so the end is taken over there.
int chained_x_error(Display* display, XErrorEvent* error) {
  in_gdk_error_handler = true;
  int result = gdk_error_handler ? gdk_error_handler(display, error) : 0;
  in_gdk_error_handler = false;
  return result;
}

// GDK logs through the structured writer, which this wraps; everything is still written as before.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
  if (!in_gdk_error_handler || !(level & G_LOG_LEVEL_WARNING)) return written;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
    if (!std::strstr(static_cast<const char*>(fields[i].value), "X Window System error")) break;
    if (watched) watched->display_gone();
    display_lost();
  }
  return written;
}

// After GDK opened the display, so that these handlers replace and wrap its own; once per process, as the log
// writer can be set only once.
void watch_display(GtkBackend* backend) {
  GdkDisplay* display = gdk_display_get_default();
  if (watched || !display || !GDK_IS_X11_DISPLAY(display)) return;
  watched = backend;
  XSetIOErrorHandler(display_connection_lost);
  gdk_error_handler = XSetErrorHandler(chained_x_error);
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace

// The backend lives until the process ends, so the idle source may point at its queue.
GtkBackend::GtkBackend() : Backend([this] { g_idle_add(run_posted, &posted_); }) {}

GtkBackend::~GtkBackend() {
  windows_.clear();
  tray_.reset();
  if (loop_) g_main_loop_unref(loop_);
}

std::expected<void, std::string> GtkBackend::initialise(const AppContext& context,
                                                        std::vector<std::string> page_scripts, Events events) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  trace_step("gtk_initialised");
  // While the web context and the windows are made; the tray, built by the setup hook, then finds it loaded.
  start_loading_indicator_library();
  watch_display(this);
  context_ = &context;
  page_scripts_ = std::move(page_scripts);
  events_ = std::move(events);
  if (!decide_) decide_ = access_decision(context);
  loop_ = g_main_loop_new(nullptr, FALSE);
  set_default_window_icon(context.default_window_icon);
  web_context_ = webkit_web_context_get_default();
  trace_step("web_context_created");
  register_asset_scheme(web_context_, &context_->assets);
  return {};
}

void GtkBackend::set_page_call_decision(PageCallDecision decision) { decide_ = std::move(decision); }

void GtkBackend::create_windows() {
  for (const auto& settings : context_->windows) {
    MainWindow::Hooks hooks;
    hooks.closed = [this](const std::string& label) { window_gone(label); };
    hooks.decide = &decide_;
    windows_[settings.label] = std::make_unique<MainWindow>(settings, web_context_, page_scripts_, std::move(hooks));
  }
}

// Mapping the windows costs the main thread a good part of a frame, so it waits until the setup hook has started
// the backend: they cannot paint sooner anyway, as the loop draws only once the hook has returned. A dialog the hook
// shows maps them first, so that it stays above them.
void GtkBackend::show_created_windows() {
  if (windows_shown_) return;
  windows_shown_ = true;
  for (auto& [label, window] : windows_) window->show();
  trace_step("windows_shown");
}

void GtkBackend::window_gone(const std::string& label) {
  if (released_) return;
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (events_.window_closed) events_.window_closed(label);
}

void GtkBackend::run_loop(std::function<void()> on_ready) {
  create_windows();
  trace_step("windows_created");
  // The ready step runs inside the loop, so that an exit it asks for ends the loop like any other.
  if (!post([this, on_ready = std::move(on_ready)] {
        ready_ran_ = true;
        on_ready();
        show_created_windows();
      })) {
    return;
  }
  // The first ready event goes before whatever else is pending when the loop starts, so the backend is launched at
  // once; the queue keeps its order, so work posted earlier still runs first.
  g_idle_add_full(G_PRIORITY_HIGH, run_until_ready, this, nullptr);
  g_main_loop_run(loop_);
}

gboolean GtkBackend::run_until_ready(gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  while (!backend->ready_ran_ && backend->posted_.run_next()) {
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::quit_loop() {
  // Requests that come while the exit event is handled are still taken, and never run.
  posted_.stop();
  if (loop_) g_main_loop_quit(loop_);
}

bool GtkBackend::show_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second->show();
  return true;
}

bool GtkBackend::focus_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second->focus();
  return true;
}

bool GtkBackend::has_window(std::string_view label) { return windows_.contains(label); }

std::expected<void, std::string> GtkBackend::build_tray(const TraySpec& tray_spec,
                                                        std::function<void(const std::string&)> on_item) {
  auto tray = TrayIcon::create(context_->identifier, tray_spec, std::move(on_item));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void GtkBackend::present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) {
  show_created_windows();
  GtkWidget* widget = show_message_dialog(dialog, [this, on_answer = std::move(on_answer)](GtkWidget* shown,
                                                                                           DialogAnswer answer) {
    dialogs_.erase(shown);
    if (on_answer) on_answer(std::move(answer));
  });
  if (widget) dialogs_.insert(widget);
}

void GtkBackend::release() {
  released_ = true;
  for (GtkWidget* dialog : dialogs_) gtk_widget_destroy(dialog);
  dialogs_.clear();
  windows_.clear();
  tray_.reset();
  // Let the display see the windows go before the process ends.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void GtkBackend::display_gone() noexcept {
  if (tray_) tray_->remove_icon_folder();
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace havenor::platform
